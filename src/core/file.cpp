#include "core/file.h"

namespace core {

File::File(File&& other) noexcept
    : handle_(other.handle_), owned_(other.owned_), path_(std::move(other.path_)) {
  other.owned_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    owned_ = other.owned_;
    path_ = std::move(other.path_);
    other.owned_ = false;
  }
  return *this;
}

File::~File() { close(); }

Error fileError(std::string_view operation, std::string_view path, std::string_view description) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += description;
  return Error(std::move(text));
}

}  // namespace core
