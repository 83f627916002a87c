/*
 * Puts the C library's text for an error number into an Error, and closes a held descriptor before
 * replacing it.
 */
#include "core/posix_linux.h"

#include <unistd.h>

#include <cstring>

#include "core/file.h"

namespace core::posix {

Error fileError(std::string_view operation, std::string_view path, int code) {
  return core::fileError(operation, path, std::strerror(code));
}

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace core::posix
