#pragma once
// wincheck's checks of the program's manifest (DPI awareness) and of a browser view's recovery
// after the runtime's processes end, with test pages served over loopback HTTP.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace wincheck {

// Test pages over loopback HTTP: serves each page's HTML for a GET of its path on 127.0.0.1, at
// a port of the system's choosing, one connection at a time, each read bounded in size and
// time; unknown paths get 404. Ends with the object.
class LoopbackPages {
 public:
  // `headers`: extra response header lines ("Name: value\r\n" each) of some of the paths.
  explicit LoopbackPages(std::map<std::string, std::string> pages,
                         std::map<std::string, std::string> headers = {});
  ~LoopbackPages();
  LoopbackPages(const LoopbackPages&) = delete;
  LoopbackPages& operator=(const LoopbackPages&) = delete;

  bool running() const { return port_ != 0; }
  // http://127.0.0.1:<port><path>
  std::string address(const std::string& path) const;

 private:
  void serve();

  const std::map<std::string, std::string> pages_;
  const std::map<std::string, std::string> headers_;
  bool started_ = false;
  std::uintptr_t listener_;  // a SOCKET
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct CheckResult {
  enum class State { pass, fail, skip };
  std::string name;
  State state;
  std::string detail;
};

// The process runs per-monitor DPI aware (V2), as the program's manifest asks; SKIP under Wine,
// whose answer does not depend on the manifest.
CheckResult checkDpiAwareness(bool underWine);

// Ends the runtime's helper processes below this one whose command line holds `typeFlag`
// (L"--type=gpu-process": the GPU process); how many were ended.
int endRuntimeHelpers(const std::wstring& typeFlag);

// Two views on two threads sharing one user data folder; then their renderers and then their
// browser process are ended (found among the runtime's processes below this one): both views
// come back at their own address with their page functions. `logPath` is wincheck's log, where
// the host writes why a view could not be had; `underWine`: no runtime there, so SKIP.
std::vector<CheckResult> checkRecovery(const std::string& dataFolder, const std::string& logPath,
                                       bool underWine);

}  // namespace wincheck
