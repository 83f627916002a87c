// Linux: the update's UpdateSystem (self_update.h): the written file, the lock on the
// program's folder, the swap and the start of the new version.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/file.h"
#include "core/posix_linux.h"
#include "update/self_update.h"

extern char** environ;

namespace update {
namespace {

using core::posix::Descriptor;
using core::posix::fileError;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is on the disk once its folder is. An error is ignored: the rename has happened
// either way, and nothing better can be done about a folder that cannot be synced.
void syncFolderOf(const std::string& path) {
  const Descriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) (void)::fsync(folder.get());
}

// A file this process made: its identity is known, so that only it is renamed later.
class FileOutput : public OutputFile {
 public:
  FileOutput(int fd, std::string path, dev_t device, ino_t inode)
      : fd_(fd),
        file_(core::File::adopt(fd, path)),
        path_(std::move(path)),
        device_(device),
        inode_(inode) {}

  MaybeError write(std::string_view data) override { return file_.write(data); }
  MaybeError flush() override {
    if (closed_) return fileError("fsync", path_, EBADF);
    if (::fsync(fd_) != 0) return fileError("fsync", path_, errno);
    return std::nullopt;
  }
  void close() override {
    file_.close();
    closed_ = true;
  }
  MaybeError moveTo(const std::string& target) override {
    struct stat info;
    if (::lstat(path_.c_str(), &info) != 0) return fileError("rename", path_, errno);
    if (info.st_dev != device_ || info.st_ino != inode_) {
      return fileError("rename", path_, ESTALE);
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) return fileError("rename", path_, errno);
    syncFolderOf(target);
    return std::nullopt;
  }

 private:
  int fd_;  // owned by file_, used only until it is closed
  bool closed_ = false;
  core::File file_;
  std::string path_;
  dev_t device_;
  ino_t inode_;
};

// A lock on the program's folder, which stays the same while the program file is replaced.
class FolderLock : public UpdateLock {
 public:
  explicit FolderLock(int fd) : folder_(fd) {}

 private:
  Descriptor folder_;  // closing it releases the lock
};

class LinuxSystem : public ProcessSystemBase {
 public:
  Result<std::unique_ptr<UpdateLock>> lockUpdate(const std::string& programFile) override {
    const std::string folder = folderOf(programFile);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fileError("open", folder, errno);
    auto lock = std::make_unique<FolderLock>(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fileError("lock", folder, errno);
    return std::unique_ptr<UpdateLock>(std::move(lock));
  }

  Result<std::unique_ptr<OutputFile>> createFile(const std::string& path) override {
    // The file becomes the program file, so it is created executable (as far as the umask
    // lets it be). Whatever has the name is removed rather than reused: a leftover would keep
    // its permissions, and a link would lead the download into another file. The new file is
    // made exclusively, so nothing put there meanwhile is written through either.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      if (errno != EISDIR || ::rmdir(path.c_str()) != 0) return fileError("remove", path, errno);
    }
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777));
    if (!fd.valid()) return fileError("open", path, errno);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return fileError("open", path, errno);
    return std::unique_ptr<OutputFile>(
        std::make_unique<FileOutput>(fd.release(), path, info.st_dev, info.st_ino));
  }

  MaybeError removeFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return fileError("remove", path, errno);
    return std::nullopt;
  }

  MaybeError renameReplacing(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return fileError("rename", from, errno);
    syncFolderOf(to);
    return std::nullopt;
  }

  // Linux program files carry no signature to compare: the hash alone decides, and a
  // publisher named by the build is for Windows.
  MaybeError checkReplacement(const std::string&, const std::string&, std::string_view) override {
    return std::nullopt;
  }

  MaybeError checkFolderWritable(const std::string& folder) override {
    // mkstemp makes the file exclusively under a name of its own, so nobody's file is touched.
    std::string name = folder + "/.vesktech-write-test-XXXXXX";
    const Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return fileError("open", name, errno);
    if (::unlink(name.c_str()) != 0) return fileError("remove", name, errno);
    return std::nullopt;
  }

  MaybeError startProcess(const std::string& program,
                          std::span<const std::string> arguments) override {
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // The start reports a failed exec (no program, a format this system cannot run) itself.
    const int code = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (code != 0) return fileError("exec", program, code);
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<UpdateSystem> newPlatformSystem() { return std::make_unique<LinuxSystem>(); }

}  // namespace update
