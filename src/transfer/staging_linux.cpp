#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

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
using OwnedDir = std::unique_ptr<DIR, DirCloser>;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

std::string below(const std::string& folder, const std::string& element) {
  if (!folder.empty() && folder.back() == '/') return folder + element;
  return folder + '/' + element;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the root without following a link and checks it: a folder of this user's own. With
// `repair` it is created when missing and made private when others may enter it; without, a root
// that is not private already fails.
core::Result<Descriptor> openRoot(const std::string& root, bool repair) {
  if (repair && ::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return errnoError("mkdir", root, errno);
  }
  Descriptor folder(::open(root.c_str(), kFolderFlags));
  // Someone else's folder, a link or a file made there first must not receive the files.
  if (folder.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return errnoError("mkdir", root, EEXIST);
    return errnoError("open", root, errno);
  }
  struct stat info;
  if (::fstat(folder.get(), &info) != 0) return errnoError("stat", root, errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return errnoError("mkdir", root, EEXIST);
  }
  if ((info.st_mode & 077) != 0) {
    if (!repair) return errnoError("open", root, EACCES);
    if (::fchmod(folder.get(), 0700) != 0) return errnoError("chmod", root, errno);
  }
  return folder;
}

// Opens each element inside the one before, never through a link, making it first when
// `create`. A failure names the path of the element and the operation `operation`.
core::Result<Descriptor> walk(Descriptor folder, std::string path,
                              std::span<const std::string> elements, bool create,
                              std::string_view operation) {
  for (const std::string& element : elements) {
    path = below(path, element);
    if (create && ::mkdirat(folder.get(), element.c_str(), 0755) != 0 && errno != EEXIST) {
      return errnoError(operation, path, errno);
    }
    Descriptor next(::openat(folder.get(), element.c_str(), kFolderFlags));
    if (next.get() < 0) return errnoError(operation, path, errno);
    folder = std::move(next);
  }
  return folder;
}

std::string joined(const std::string& root, std::span<const std::string> elements) {
  std::string path = root;
  for (const std::string& element : elements) path = below(path, element);
  return path;
}

// Removes the entry `name` of the open folder, and first its content when it is a real folder.
void removeTree(int parent, const char* name) {
  struct stat info;
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  Descriptor folder(::openat(parent, name, kFolderFlags));
  if (folder.get() < 0) return;
  Descriptor listed(::dup(folder.get()));
  if (listed.get() >= 0) {
    OwnedDir dir(::fdopendir(listed.get()));
    if (dir) {
      listed.release();
      while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..") removeTree(folder.get(), entry->d_name);
      }
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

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
  core::Result<Descriptor> folder = openRoot(root, true);
  if (!folder) return folder.error();
  return std::nullopt;
}

core::MaybeError createFolders(const std::string& root, std::span<const std::string> elements) {
  core::Result<Descriptor> folder = openRoot(root, true);
  if (!folder) return folder.error();
  core::Result<Descriptor> made = walk(std::move(*folder), root, elements, true, "mkdir");
  if (!made) return made.error();
  return std::nullopt;
}

core::MaybeError appendToFile(const std::string& root, std::span<const std::string> elements,
                              std::string_view data) {
  const std::string path = joined(root, elements);
  if (elements.empty()) return errnoError("open", path, EISDIR);
  core::Result<Descriptor> top = openRoot(root, true);
  if (!top) return top.error();
  core::Result<Descriptor> folder =
      walk(std::move(*top), root, elements.first(elements.size() - 1), false, "open");
  if (!folder) return folder.error();
  // Without blocking: a FIFO planted in place of the file must not hold the call.
  Descriptor file(::openat(folder->get(), elements.back().c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           0644));
  if (file.get() < 0) return errnoError("open", path, errno);
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return errnoError("open", path, errno);
  if (!S_ISREG(info.st_mode)) return errnoError("open", path, EINVAL);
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

core::Result<std::vector<std::string>> listFolder(const std::string& root,
                                                  std::span<const std::string> elements) {
  const std::string path = joined(root, elements);
  core::Result<Descriptor> top = openRoot(root, false);
  if (!top) return errnoError("open", path, ENOENT);
  core::Result<Descriptor> folder = walk(std::move(*top), root, elements, false, "open");
  if (!folder) return folder.error();
  OwnedDir dir(::fdopendir(folder->get()));
  if (!dir) return errnoError("open", path, errno);
  folder->release();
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

std::vector<RootEntry> listRootEntries(const std::string& root) {
  std::vector<RootEntry> entries;
  core::Result<Descriptor> folder = openRoot(root, false);
  if (!folder) return entries;
  Descriptor listed(::dup(folder->get()));
  if (listed.get() < 0) return entries;
  OwnedDir dir(::fdopendir(listed.get()));
  if (!dir) return entries;
  listed.release();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (::fstatat(folder->get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto since =
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    entries.push_back(
        {std::string(name),
         std::chrono::system_clock::time_point(
             std::chrono::duration_cast<std::chrono::system_clock::duration>(since))});
  }
  return entries;
}

void removeRootEntry(const std::string& root, const std::string& name) {
  core::Result<Descriptor> folder = openRoot(root, false);
  if (!folder) return;
  removeTree(folder->get(), name.c_str());
}

}  // namespace transfer::platform
