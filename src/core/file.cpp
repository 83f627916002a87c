/*
 * Holds the parts of file handling that need no system call: moving a File, reading with a size
 * limit and building error texts.
 */
#include "core/file.h"

namespace core {

File::File(File&& other) noexcept
    : handle_(other.handle_), owned_(other.owned_), path_(std::move(other.path_)) {
  other.owned_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The old handle must be closed before it is overwritten, or it would leak.
    close();
    handle_ = other.handle_;
    owned_ = other.owned_;
    path_ = std::move(other.path_);
    other.owned_ = false;
  }
  return *this;
}

File::~File() { close(); }

Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
  std::string content;
  bool tooLarge = false;
  MaybeError error = readFileChunks(path, [&](std::string_view piece) {
    // content never grows past maxBytes, so the subtraction cannot wrap. Stopping early is no
    // error to readFileChunks, hence the separate flag.
    tooLarge = piece.size() > maxBytes - content.size();
    if (!tooLarge) content.append(piece);
    return !tooLarge;
  });
  if (error.failed()) return *error;
  if (tooLarge) return fileTooLargeError("read", path);
  return content;
}

Error fileError(std::string_view operation, std::string_view path, std::string_view description) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += description;
  return Error(std::move(text));
}

}  // namespace core
