// Linux: what staging_platform.h asks for: the staging root, made private and checked, and the
// walk below it from the held root through no link (openat2).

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
#include <memory>
#include <mutex>

#include "core/file.h"
#include "core/path.h"
#include "core/posix_linux.h"
#include "transfer/names.h"
#include "transfer/staging_platform.h"

namespace transfer::platform {
namespace {

using core::posix::Descriptor;
using core::posix::fileError;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using OwnedDir = std::unique_ptr<DIR, DirCloser>;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the root without following a link and checks it: a folder of this user's own. With
// `repair` it is created when missing and made private when others may enter it; without, a root
// that is not private already fails.
core::Result<Descriptor> openRoot(const std::string& root, bool repair) {
  if (repair && ::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return fileError("mkdir", root, errno);
  }
  Descriptor folder(::open(root.c_str(), kFolderFlags));
  // Someone else's folder, a link or a file made there first must not receive the files.
  if (folder.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fileError("mkdir", root, EEXIST);
    return fileError("open", root, errno);
  }
  struct stat info;
  if (::fstat(folder.get(), &info) != 0) return fileError("stat", root, errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return fileError("mkdir", root, EEXIST);
  }
  if ((info.st_mode & 077) != 0) {
    if (!repair) return fileError("open", root, EACCES);
    if (::fchmod(folder.get(), 0700) != 0) return fileError("chmod", root, errno);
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
    path = pathBelow(path, std::span<const std::string>(&element, 1), '/');
    if (create && ::mkdirat(at, element.c_str(), 0755) != 0 && errno != EEXIST) {
      return fileError(operation, path, errno);
    }
    Descriptor next(::openat(at, element.c_str(), kFolderFlags));
    if (next.get() < 0) return fileError(operation, path, errno);
    folder = std::move(next);
  }
  if (folder.get() < 0) folder = Descriptor(::fcntl(start, F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0) return fileError(operation, path, errno);
  return folder;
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

// What a transfer holds: the checked root, open.
struct RootAccess::State {
  std::string root;
  std::mutex mu;                    // guards top
  std::shared_ptr<Descriptor> top;  // the checked root; null until a call needs it

  // The checked root, opened (and repaired) first when nothing is held.
  core::Result<std::shared_ptr<Descriptor>> heldRoot() {
    std::lock_guard<std::mutex> lock(mu);
    if (!top) {
      core::Result<Descriptor> opened = openRoot(root, true);
      if (!opened) return opened.error();
      top = std::make_shared<Descriptor>(std::move(*opened));
    }
    return top;
  }
};

namespace {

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

}  // namespace

RootAccess::RootAccess(std::string root) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
}

RootAccess::~RootAccess() = default;

void RootAccess::drop() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->top.reset();
}

core::MaybeError RootAccess::createFolders(std::span<const std::string> elements) {
  core::Result<std::shared_ptr<Descriptor>> top = state_->heldRoot();
  if (!top) return top.error();
  core::Result<Descriptor> made = walk((*top)->get(), state_->root, elements, true, "mkdir");
  if (!made) return made.error();
  return std::nullopt;
}

core::Result<bool> RootAccess::createNewFolder(const std::string& name) {
  core::Result<std::shared_ptr<Descriptor>> top = state_->heldRoot();
  if (!top) return top.error();
  // mkdirat follows no link in its last element: whatever stands there, it fails with EEXIST.
  if (::mkdirat((*top)->get(), name.c_str(), 0755) == 0) return true;
  const int code = errno;
  if (code == EEXIST) return false;
  return fileError("mkdir", pathBelow(state_->root, std::span<const std::string>(&name, 1), '/'),
                   code);
}

core::Result<core::File> RootAccess::openAppending(std::span<const std::string> elements) {
  const std::string path = pathBelow(state_->root, elements, '/');
  if (elements.empty()) return fileError("open", path, EISDIR);
  std::shared_ptr<Descriptor> top;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    top = state_->top;
  }
  // The file's kind is checked by core::File::append, which refuses a pipe or socket before it
  // writes; a folder or a link in the file's place fails the open itself.
  if (top) {
    // Steady state: one open from the held root, through no link.
    Descriptor file(openBeneath(top->get(), joinElements(elements, '/'), kAppendFlags, 0644));
    if (file.valid()) return core::File::adopt(file.release(), path);
    if (errno != ENOSYS) return fileError("open", path, errno);
  }
  // Without openat2, or without a held root: element by element, through no link.
  if (!top) {
    core::Result<Descriptor> opened = openRoot(state_->root, true);
    if (!opened) return opened.error();
    top = std::make_shared<Descriptor>(std::move(*opened));
  }
  const std::span<const std::string> parents = elements.first(elements.size() - 1);
  core::Result<Descriptor> folder = walk(top->get(), state_->root, parents, false, "open");
  if (!folder) return folder.error();
  Descriptor file(::openat(folder->get(), elements.back().c_str(), kAppendFlags, 0644));
  if (!file.valid()) return fileError("open", path, errno);
  return core::File::adopt(file.release(), path);
}

core::Result<std::vector<std::string>> listFolder(const std::string& root,
                                                  std::span<const std::string> elements) {
  const std::string path = pathBelow(root, elements, '/');
  core::Result<Descriptor> top = openRoot(root, false);
  if (!top) return fileError("open", path, ENOENT);
  core::Result<Descriptor> folder = walk(top->get(), root, elements, false, "open");
  if (!folder) return folder.error();
  OwnedDir dir(::fdopendir(folder->get()));
  if (!dir) return fileError("open", path, errno);
  folder->release();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fileError("readdirent", path, errno);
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
