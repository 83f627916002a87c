// Linux: the file functions of core/file.h over POSIX calls; no link is followed.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

#include "core/file.h"
#include "core/posix_linux.h"

namespace core {
namespace {

using posix::Descriptor;
using posix::fileError;

// Opens the path's last element itself (a link there fails) without waiting on a pipe, and keeps
// it only when it is a regular file. With `truncate` it is emptied once that is known.
Result<Descriptor> openRegular(const std::string& path, int flags, unsigned permissions,
                               bool truncate) {
  // O_NONBLOCK keeps the open from hanging on a FIFO. The F_SETFL below clears it again, because
  // it sets the status flags to O_APPEND or nothing.
  Descriptor fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, permissions));
  if (!fd.valid()) return fileError("open", path, errno);
  struct stat info;
  int code = 0;
  // The checks ask the open descriptor, not the path, so they hold for the very file used later
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) {
    code = errno;
  } else if (!S_ISREG(info.st_mode)) {
    code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else if (::fcntl(fd.get(), F_SETFL, flags & (O_APPEND)) != 0 ||
             (truncate && ::ftruncate(fd.get(), 0) != 0)) {
    code = errno;
  }
  if (code != 0) return fileError("open", path, code);
  return fd;
}

}  // namespace

Result<File> File::createTruncated(const std::string& path, unsigned permissions) {
  Result<Descriptor> fd = openRegular(path, O_RDWR | O_CREAT, permissions, true);
  if (!fd) return fd.error();
  return File(fd->release(), true, path);
}

Result<File> File::openAppending(const std::string& path, unsigned permissions) {
  Result<Descriptor> fd = openRegular(path, O_WRONLY | O_APPEND | O_CREAT, permissions, false);
  if (!fd) return fd.error();
  return File(fd->release(), true, path);
}

File File::standardError() { return File(STDERR_FILENO, false, "/dev/stderr"); }

void File::close() {
  if (!owned_) return;
  ::close(static_cast<int>(handle_));
  // With -1 in place a later write fails with EBADF instead of reaching an unrelated file that was
  // given the same descriptor number.
  handle_ = -1;
  owned_ = false;
}

MaybeError File::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path_, errno);
    }
    // The system may take fewer bytes than offered; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

MaybeError File::append(std::string_view data) {
  const int fd = static_cast<int>(handle_);
  while (!data.empty()) {
    // At an offset, so that a pipe or socket fails at once (ESPIPE) without taking a byte;
    // RWF_APPEND puts the bytes at the end whatever the offset says.
    iovec piece{const_cast<char*>(data.data()), data.size()};
    const ssize_t written = ::pwritev2(fd, &piece, 1, 0, RWF_APPEND);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == ESPIPE) return fileError("open", path_, EINVAL);
      if (errno != ENOSYS && errno != EOPNOTSUPP) return fileError("write", path_, errno);
      // A kernel before 4.16 knows no RWF_APPEND: the file's kind is asked, and the file's
      // O_APPEND does the rest.
      struct stat info;
      if (::fstat(fd, &info) != 0) return fileError("open", path_, errno);
      if (!S_ISREG(info.st_mode)) return fileError("open", path_, EINVAL);
      // Passes on only what is still unwritten. From here the bytes land at the end only if the
      // descriptor was opened with O_APPEND, as openAppending does.
      return write(data);
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

MaybeError readFileChunks(const std::string& path,
                          const std::function<bool(std::string_view)>& chunk) {
  Result<Descriptor> fd = openRegular(path, O_RDONLY, 0, false);
  if (!fd) return fd.error();
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("read", path, errno);
    // The end of the file and a chunk that returns false both leave the loop as success, so a
    // caller that stops early must remember why.
    if (n == 0 || !chunk(std::string_view(buffer.data(), static_cast<size_t>(n)))) break;
  }
  return std::nullopt;
}

MaybeError writeWholeFile(const std::string& path, std::string_view data, unsigned permissions) {
  Result<Descriptor> fd = openRegular(path, O_WRONLY | O_CREAT, permissions, true);
  if (!fd) return fd.error();
  File file(fd->release(), true, path);
  return file.write(data);
}

MaybeError createFolders(const std::string& path, unsigned permissions) {
  // Walk down from the root, creating each missing element.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    // For /a/b the prefixes are /a and then /a/b. The search starts at index 1 to pass over the
    // root slash, and in the last round end is npos, which takes the whole path.
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), permissions) != 0 && errno != EEXIST) {
      return fileError("mkdir", prefix, errno);
    }
    if (end == std::string::npos) break;
  }
  // EEXIST was accepted above for whatever stood there, even a regular file, so the final path is
  // checked to be a folder. stat follows links, so a link to a folder passes.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return fileError("stat", path, errno);
  if (!S_ISDIR(info.st_mode)) return fileError("mkdir", path, ENOTDIR);
  return std::nullopt;
}

Error fileTooLargeError(std::string_view operation, std::string_view path) {
  return fileError(operation, path, EFBIG);
}

Result<std::string> programPath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fileError("readlink", "/proc/self/exe", errno);
    // readlink cuts a long name without an error and adds no terminator. A completely filled
    // buffer may therefore hold a cut name: 256 bytes in a buffer of 256 lead to another try with
    // 512.
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace core
