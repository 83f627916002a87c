#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace browserview {

// Texts of the message a window shows in place of a page whose process died again right after
// a reload, or that stopped responding.
inline constexpr char kCrashedText[] = "Die Seite ist abgestürzt.";
inline constexpr char kReloadLabel[] = "Neu laden";
inline constexpr char kWaitLabel[] = "Warten";

// A page that dies again within this time after a reload is not reloaded once more: it would
// only crash in a loop.
inline constexpr std::chrono::seconds kCrashReloadPause{10};

// After the technician chose kWaitLabel for a page that does not respond, the message stays away
// this long although the engine goes on reporting the page as hanging (one engine repeats its
// report every few seconds, and the message would come back at once).
inline constexpr std::chrono::seconds kHangWaitPause{30};

// What a window does when the browser process that shows its page ends unasked.
enum class CrashAction {
  reload,       // load the window's current address again
  showMessage,  // show kCrashedText with kReloadLabel
};

// The decision, per window, kept apart from the browser engine so a test can drive it with its
// own clock. Used on the window's own thread only.
class CrashRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit CrashRecovery(Clock now = [] { return std::chrono::steady_clock::now(); })
      : now_(std::move(now)) {}

  // The page's process ended. A reload is noted, so the next crash within kCrashReloadPause
  // shows the message instead.
  CrashAction processEnded();

  // The technician asked for a reload from the message. It counts like an automatic reload:
  // a page that dies again at once shows the message again.
  void reloadedByHand();

  // The engine reports the page as not responding. True: show kCrashedText with kWaitLabel and
  // kReloadLabel; false while the technician's choice to wait is younger than kHangWaitPause.
  bool processHangs();

  // The technician chose kWaitLabel.
  void waitedByHand();

 private:
  Clock now_;
  std::optional<std::chrono::steady_clock::time_point> lastReload_;
  std::optional<std::chrono::steady_clock::time_point> lastWait_;
};

// The log line of an automatic reload.
std::string crashReloadLogLine(std::string_view address);
// The log line when the message is shown instead: `what` says which process ended and how
// ("Web process crashed", "Browser process ended").
std::string crashAgainLogLine(std::string_view what, std::string_view address);
// The log line of a page that stopped responding.
std::string hangLogLine(std::string_view address);

}  // namespace browserview
