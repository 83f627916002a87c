#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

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

// Opens each element inside the folder `start` (not taken over), the next inside the one before,
// never through a link, making it first when `create`. A failure names the path of the element
// and the operation `operation`.
core::Result<Descriptor> walk(int start, std::string path, std::span<const std::string> elements,
                              bool create, std::string_view operation) {
  Descriptor folder;
  for (const std::string& element : elements) {
    const int at = folder.get() >= 0 ? folder.get() : start;
    path = below(path, element);
    if (create && ::mkdirat(at, element.c_str(), 0755) != 0 && errno != EEXIST) {
      return errnoError(operation, path, errno);
    }
    Descriptor next(::openat(at, element.c_str(), kFolderFlags));
    if (next.get() < 0) return errnoError(operation, path, errno);
    folder = std::move(next);
  }
  if (folder.get() < 0) folder = Descriptor(::fcntl(start, F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0) return errnoError(operation, path, errno);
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

// What a transfer remembers: the checked root, held open, and the folders made below it.
struct TransferFolders::State {
  std::string root;
  std::mutex mu;                    // guards the two below
  std::shared_ptr<Descriptor> top;  // the checked root; null until a call needs it
  std::set<std::string> known;      // folders made and checked, elements joined by '/'
};

namespace {

std::string key(std::span<const std::string> elements) {
  std::string joinedKey;
  for (const std::string& element : elements) {
    if (!joinedKey.empty()) joinedKey += '/';
    joinedKey += element;
  }
  return joinedKey;
}

// Whether openat2 with its resolve rules is there; a kernel before 5.6, or a sandbox that filters
// the call, gives ENOSYS or EPERM, and then each open walks the path element by element.
std::atomic<bool> resolveBeneathWorks{true};

// Opens `relative` below the folder `at` with `flags`, through no link at all and never above
// `at`: a folder on the way that was replaced by a link fails with ELOOP. -1 and errno on
// failure; errno ENOSYS when the system lacks the call.
int openBeneath(int at, const std::string& relative, int flags, unsigned permissions) {
  if (!resolveBeneathWorks.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = permissions;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, at, relative.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    resolveBeneathWorks.store(false, std::memory_order_relaxed);
    errno = ENOSYS;
  }
  return static_cast<int>(fd);
}

// Without blocking: a FIFO planted in place of the file must not hold the call.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

core::MaybeError writeAll(const Descriptor& file, const std::string& path, std::string_view data) {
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

}  // namespace

TransferFolders::TransferFolders(std::string root) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
}

TransferFolders::~TransferFolders() = default;

core::MaybeError TransferFolders::createFolders(std::span<const std::string> elements,
                                                bool evenIfKnown) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!evenIfKnown && (elements.empty() || state_->known.count(key(elements)) > 0)) {
    return std::nullopt;
  }
  // The root is checked (and repaired) at a transfer's first call and whenever something below
  // it was found missing or replaced; in between it is held open.
  if (!state_->top) {
    core::Result<Descriptor> top = openRoot(state_->root, true);
    if (!top) return top.error();
    state_->top = std::make_shared<Descriptor>(std::move(*top));
  }
  core::Result<Descriptor> made = walk(state_->top->get(), state_->root, elements, true, "mkdir");
  if (!made) {
    // The held root itself may be gone: the next call checks it afresh.
    state_->known.clear();
    state_->top.reset();
    return made.error();
  }
  for (std::size_t count = 1; count <= elements.size(); ++count) {
    state_->known.insert(key(elements.first(count)));
  }
  return std::nullopt;
}

core::MaybeError TransferFolders::appendToFile(std::span<const std::string> elements,
                                               std::string_view data) {
  const std::string path = joined(state_->root, elements);
  if (elements.empty()) return errnoError("open", path, EISDIR);
  const std::span<const std::string> parents = elements.first(elements.size() - 1);
  std::shared_ptr<Descriptor> top;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->known.count(key(parents)) > 0) top = state_->top;
  }
  Descriptor file;
  if (top) {
    // Steady state: one open from the held root, through no link.
    file = Descriptor(openBeneath(top->get(), key(elements), kAppendFlags, 0644));
    if (file.get() < 0 && errno != ENOSYS) {
      const int code = errno;
      if (code == ENOENT || code == ENOTDIR || code == ELOOP || code == EXDEV) {
        // A folder on the way is gone or is no folder now: start afresh at the next call.
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->known.clear();
        state_->top.reset();
      }
      return errnoError("open", path, code);
    }
  }
  if (file.get() < 0) {
    // Without openat2, or with folders not remembered: element by element, through no link.
    if (!top) {
      core::Result<Descriptor> opened = openRoot(state_->root, true);
      if (!opened) return opened.error();
      top = std::make_shared<Descriptor>(std::move(*opened));
    }
    core::Result<Descriptor> folder = walk(top->get(), state_->root, parents, false, "open");
    if (!folder) {
      std::lock_guard<std::mutex> lock(state_->mu);
      state_->known.clear();
      state_->top.reset();
      return folder.error();
    }
    file = Descriptor(::openat(folder->get(), elements.back().c_str(), kAppendFlags, 0644));
    if (file.get() < 0) return errnoError("open", path, errno);
  }
  return writeAll(file, path, data);
}

core::Result<std::vector<std::string>> listFolder(const std::string& root,
                                                  std::span<const std::string> elements) {
  const std::string path = joined(root, elements);
  core::Result<Descriptor> top = openRoot(root, false);
  if (!top) return errnoError("open", path, ENOENT);
  core::Result<Descriptor> folder = walk(top->get(), root, elements, false, "open");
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
