// Runs the self-update over the real system against a test server, with a stand-in program
// file and shortened time-outs, and prints what happened:
//   update_probe SERVER PROGRAM_FILE APP_VERSION VERSION_TIMEOUT_MS DOWNLOAD_TIMEOUT_MS [ARG...]
// Output: one "log <line>" per log line, "elapsed_ms <n>" (the update's own time), then
// "result true" or "result false".
//   update_probe --window SERVER ... as above, with the progress window on screen; while the
// window is visible it also prints "bar <thousandths or moving>" every 200 ms.
//   update_probe --key KEY SERVER ... as above, for a build whose update key is KEY (the Base64
// of the public key); may come before or after --window.
//   update_probe --release N ... as above, for a build whose release number is N (0 when left
// out).
//   update_probe --check-replacement RUNNING REPLACEMENT [PUBLISHER]
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "entry.h"
#include "update/progress.h"
#include "update/self_update.h"

namespace {

// The real system, but with another program file and the log on standard output.
class ProbeSystem : public update::UpdateSystem {
 public:
  ProbeSystem(std::unique_ptr<update::UpdateSystem> real, std::string programFile)
      : real_(std::move(real)), programFile_(std::move(programFile)) {}

  std::unique_ptr<update::HttpClient> newHttpClient(std::chrono::milliseconds timeout) override {
    return real_->newHttpClient(timeout);
  }
  std::unique_ptr<update::Sha256> newSha256() override { return real_->newSha256(); }
  core::Result<std::string> programFile() override { return programFile_; }
  core::MaybeError readFile(const std::string& path,
                            const std::function<void(std::string_view)>& chunk) override {
    return real_->readFile(path, chunk);
  }
  core::Result<std::unique_ptr<update::UpdateLock>> lockUpdate(
      const std::string& programFile) override {
    return real_->lockUpdate(programFile);
  }
  core::Result<std::unique_ptr<update::OutputFile>> createFile(const std::string& path) override {
    return real_->createFile(path);
  }
  core::MaybeError removeFile(const std::string& path) override { return real_->removeFile(path); }
  core::MaybeError renameReplacing(const std::string& from, const std::string& to) override {
    return real_->renameReplacing(from, to);
  }
  core::MaybeError checkReplacement(const std::string& running, const std::string& replacement,
                                    std::string_view expectedPublisher) override {
    return real_->checkReplacement(running, replacement, expectedPublisher);
  }
  core::MaybeError checkFolderWritable(const std::string& folder) override {
    return real_->checkFolderWritable(folder);
  }
  core::MaybeError startProcess(const std::string& program,
                                std::span<const std::string> arguments) override {
    return real_->startProcess(program, arguments);
  }
  void log(const std::string& line) override {
    std::printf("log %s\n", line.c_str());
    std::fflush(stdout);
  }

 private:
  std::unique_ptr<update::UpdateSystem> real_;
  std::string programFile_;
};

}  // namespace

int programMain(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  bool window = false;
  std::string key;
  std::uint64_t release = 0;
  for (;;) {
    if (args.size() > 1 && args[1] == "--window") {
      window = true;
      args.erase(args.begin() + 1);
    } else if (args.size() > 2 && args[1] == "--key") {
      key = args[2];
      args.erase(args.begin() + 1, args.begin() + 3);
    } else if (args.size() > 2 && args[1] == "--release") {
      release = std::strtoull(args[2].c_str(), nullptr, 10);
      args.erase(args.begin() + 1, args.begin() + 3);
    } else {
      break;
    }
  }
  // update_probe --check-replacement RUNNING REPLACEMENT [PUBLISHER]: whether the system lets
  // the one file take the place of the other for a build that expects that publisher (none when
  // left out); prints "accepted" or "rejected <reason>".
  if ((args.size() == 4 || args.size() == 5) && args[1] == "--check-replacement") {
    const core::MaybeError error = update::newPlatformSystem()->checkReplacement(
        args[2], args[3], args.size() == 5 ? args[4] : std::string());
    std::printf(error.failed() ? "rejected %s\n" : "accepted\n",
                error.failed() ? error->message().c_str() : "");
    return 0;
  }
  if (args.size() < 6) {
    std::fprintf(stderr,
                 "usage: update_probe SERVER PROGRAM_FILE APP_VERSION VERSION_TIMEOUT_MS "
                 "DOWNLOAD_TIMEOUT_MS [ARG...]\n");
    return 2;
  }
  ProbeSystem system(update::newPlatformSystem(), args[2]);
  update::UpdateSettings settings;
  settings.appVersion = args[3];
  settings.updateKey = key;
  settings.releaseNumber = release;
  settings.versionTimeout = std::chrono::milliseconds(std::atoll(args[4].c_str()));
  settings.downloadTimeout = std::chrono::milliseconds(std::atoll(args[5].c_str()));
  settings.arguments.assign(args.begin() + 6, args.end());
  update::UpdateProgress progress;
  std::unique_ptr<update::ProgressWindow> progressWindow;
  std::atomic<bool> done{false};
  std::thread watcher;
  if (window) {
    progressWindow = update::openProgressWindow(progress);
    if (!progressWindow) std::printf("no window\n");
    // What the window's bar shows, as the window reads it.
    watcher = std::thread([&] {
      while (!done.load()) {
        const update::UpdateProgress::View view = progress.view();
        if (view.visible) {
          const std::optional<int> permille = view.permille();
          std::printf("bar %s\n", permille ? std::to_string(*permille).c_str() : "moving");
          std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  const bool result = update::selfUpdate(args[1], settings, system, progress);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  if (watcher.joinable()) watcher.join();
  progressWindow.reset();
  std::printf("elapsed_ms %lld\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  std::printf("result %s\n", result ? "true" : "false");
  return 0;
}
