#pragma once
// wincheck's checks of the program's manifest (DPI awareness) and of a browser view's recovery
// after the runtime's processes end, with test pages served over loopback HTTP.

#include <string>
#include <vector>

namespace wincheck {

struct CheckResult {
  enum class State { pass, fail, skip };
  std::string name;
  State state;
  std::string detail;
};

// The process runs per-monitor DPI aware (V2), as the program's manifest asks (under Wine, which
// has no V2, the manifest's V1 fallback).
CheckResult checkDpiAwareness(bool underWine);

// Two views on two threads sharing one user data folder; then their renderers and then their
// browser process are ended (found among the runtime's processes below this one): both views
// come back at their own address with their page functions. `logPath` is wincheck's log, where
// the host writes why a view could not be had; `underWine`: no runtime there, so SKIP.
std::vector<CheckResult> checkRecovery(const std::string& dataFolder, const std::string& logPath,
                                       bool underWine);

}  // namespace wincheck
