#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/file.h"

namespace core {
namespace {

Error errnoError(std::string_view operation, std::string_view path, int code) {
  return fileError(operation, path, std::strerror(code));
}

// Opens the path's last element itself (a link there fails) without waiting on a pipe, and keeps
// it only when it is a regular file. With `truncate` it is emptied once that is known.
Result<int> openRegular(const std::string& path, int flags, unsigned permissions, bool truncate) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, permissions);
  if (fd < 0) return errnoError("open", path, errno);
  struct stat info;
  int code = 0;
  if (::fstat(fd, &info) != 0) {
    code = errno;
  } else if (!S_ISREG(info.st_mode)) {
    code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else if (::fcntl(fd, F_SETFL, flags & (O_APPEND)) != 0 ||
             (truncate && ::ftruncate(fd, 0) != 0)) {
    code = errno;
  }
  if (code != 0) {
    ::close(fd);
    return errnoError("open", path, code);
  }
  return fd;
}

}  // namespace

Result<File> File::createTruncated(const std::string& path, unsigned permissions) {
  Result<int> fd = openRegular(path, O_RDWR | O_CREAT, permissions, true);
  if (!fd) return fd.error();
  return File(*fd, true, path);
}

File File::standardError() { return File(STDERR_FILENO, false, "/dev/stderr"); }

void File::close() {
  if (owned_) ::close(static_cast<int>(handle_));
  owned_ = false;
}

MaybeError File::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
  Result<int> opened = openRegular(path, O_RDONLY, 0, false);
  if (!opened) return opened.error();
  const int fd = *opened;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return errnoError("read", path, code);
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > maxBytes - content.size()) {
      ::close(fd);
      return errnoError("read", path, EFBIG);
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

MaybeError writeWholeFile(const std::string& path, std::string_view data, unsigned permissions) {
  Result<int> fd = openRegular(path, O_WRONLY | O_CREAT, permissions, true);
  if (!fd) return fd.error();
  File file(*fd, true, path);
  return file.write(data);
}

MaybeError createFolders(const std::string& path, unsigned permissions) {
  // Walk down from the root, creating each missing element.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), permissions) != 0 && errno != EEXIST) {
      return errnoError("mkdir", prefix, errno);
    }
    if (end == std::string::npos) break;
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errnoError("stat", path, errno);
  if (!S_ISDIR(info.st_mode)) return errnoError("mkdir", path, ENOTDIR);
  return std::nullopt;
}

}  // namespace core
