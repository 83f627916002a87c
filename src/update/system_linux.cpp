#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "update/self_update.h"

extern char** environ;

namespace update {
namespace {

Error errnoError(std::string_view operation, std::string_view path, int code) {
  return core::fileError(operation, path, std::strerror(code));
}

class FileOutput : public OutputFile {
 public:
  explicit FileOutput(core::File file) : file_(std::move(file)) {}
  MaybeError write(std::string_view data) override { return file_.write(data); }

 private:
  core::File file_;
};

class LinuxSystem : public UpdateSystem {
 public:
  std::unique_ptr<HttpClient> newHttpClient(std::chrono::milliseconds timeout) override {
    return std::make_unique<HttpClient>(newPlatformTransport(), ProxyEnvironment::fromProcess(),
                                        timeout);
  }
  std::unique_ptr<Sha256> newSha256() override { return newPlatformSha256(); }

  Result<std::string> programFile() override {
    std::vector<char> buffer(256);
    for (;;) {
      const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (length < 0) return errnoError("readlink", "/proc/self/exe", errno);
      if (static_cast<size_t>(length) < buffer.size()) {
        return std::string(buffer.data(), static_cast<size_t>(length));
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  MaybeError readFile(const std::string& path,
                      const std::function<void(std::string_view)>& chunk) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoError("open", path, errno);
    std::vector<char> buffer(1 << 16);
    MaybeError error;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errnoError("read", path, errno);
      if (n <= 0) break;
      chunk(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    return error;
  }

  Result<std::unique_ptr<OutputFile>> createFile(const std::string& path) override {
    // The file becomes the program file, so it is created executable (as far as the umask
    // lets it be). A leftover of an earlier attempt is replaced rather than reused: an
    // existing file would keep its permissions, and a copy that cannot run would be swapped in.
    ::unlink(path.c_str());
    Result<core::File> file = core::File::createTruncated(path, 0777);
    if (!file) return file.error();
    return std::unique_ptr<OutputFile>(std::make_unique<FileOutput>(std::move(file.value())));
  }

  MaybeError removeFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return errnoError("remove", path, errno);
    return std::nullopt;
  }

  MaybeError renameReplacing(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename", from, errno);
    return std::nullopt;
  }

  // Linux program files carry no signature to compare.
  MaybeError checkReplacement(const std::string&, const std::string&) override {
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
    const int code = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (code != 0) return errnoError("exec", program, code);
    return std::nullopt;
  }

  void log(const std::string& line) override { core::writeLog(line); }
};

}  // namespace

std::unique_ptr<UpdateSystem> newPlatformSystem() { return std::make_unique<LinuxSystem>(); }

}  // namespace update
