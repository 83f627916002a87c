#pragma once
// Small helpers shared by the Linux platform files.
// Linux only; the Windows counterpart is core/win32_win.h.

#include <string_view>

#include "core/error.h"

namespace core::posix {

// "op path: description" with the C library's text for the error number `code`.
Error fileError(std::string_view operation, std::string_view path, int code);

// A file descriptor of this process's own: closed when dropped. -1 holds nothing.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; this one holds nothing afterwards.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_;
};

}  // namespace core::posix
