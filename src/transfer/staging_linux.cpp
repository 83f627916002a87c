#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/file.h"
#include "core/path.h"
#include "transfer/staging_platform.h"

namespace transfer::platform {
namespace {

core::Error errnoError(std::string_view operation, std::string_view path, int code) {
  return core::fileError(operation, path, std::strerror(code));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

const char kSeparator = '/';

// A shared temporary folder is open to every user, unlike a Windows user's own one, so the root
// lives in the user's runtime folder, or else in a folder of the user's own there.
std::string stagingRoot() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return core::joinPath({runtime, "VeskRemoteTechniker"}, '/');
  }
  const char* temporary = std::getenv("TMPDIR");
  const std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
  return core::joinPath({base, "VeskRemoteTechniker-" + std::to_string(::getuid())}, '/');
}

core::MaybeError prepareStagingRoot(const std::string& root) {
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return errnoError("mkdir", root, errno);
  struct stat info;
  if (::lstat(root.c_str(), &info) != 0) return errnoError("lstat", root, errno);
  // Someone else's folder (or a link to one) made there first must not receive the files.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return errnoError("mkdir", root, EEXIST);
  }
  if ((info.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) {
    return errnoError("chmod", root, errno);
  }
  return std::nullopt;
}

core::MaybeError appendToFile(const std::string& path, std::string_view data) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (file.get() < 0) return errnoError("open", path, errno);
  while (!data.empty()) {
    const ssize_t written = ::write(file.get(), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

core::Result<std::vector<std::string>> listFolder(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return errnoError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return errnoError("readdirent", path, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

}  // namespace transfer::platform
