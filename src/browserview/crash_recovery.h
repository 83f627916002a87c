#pragma once
// What a window does when its page's process crashes or hangs: reload or show a message, and
// the log lines. Portable rules; the hosts carry them out in webview2/webview2_recovery_win.cpp
// and webkitgtk/webkitgtk_recovery_linux.cpp.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// ---- A browser made anew after its browser process ended ----
//
// The runtime's processes do not end in a documented order: the old browser process may still
// hold the user data folder when the first report arrives, and a creation made too early fails
// ("in use"). So a window makes its browser anew in attempts: before the first it waits until the
// old browser process has gone (the runtime says so where it can, else the first back-off
// pause), before each further one the back-off pause grows; after the last the message offers
// to try again. Across the process one window at a time makes its browser (RemakeTurns).

// The longest wait for the runtime's word that the old browser process has gone; a word that
// never comes must not keep the window empty.
inline constexpr std::chrono::seconds kBrowserExitWaitLimit{5};

// The pause before attempt `attempt` (0: the first) of making a browser anew after its browser
// process ended: none before the first once the old process is known to have gone, else 0.5 s;
// 0.5, 1, 2 and 4 s before the second to the fifth; nullopt: no further attempt.
std::optional<std::chrono::milliseconds> remakePause(int attempt, bool oldProcessGone);

// HRESULT_FROM_WIN32(ERROR_INVALID_STATE): the runtime asks not to try a creation again.
inline constexpr std::uint32_t kInvalidStateCode = 0x8007139F;

// Whether a creation that failed with `code` may be tried again (with a fresh environment).
bool creationMayBeRetried(std::uint32_t code);

// The windows of the process whose browser is to be made anew take turns: one makes its browser
// while the others wait, so that the runtime starting again sees one creation after another.
// Any thread. A turn's start runs without the lock, on the thread that requested it (when no
// turn is under way) or on the one that finished the turn before; it must only hand the work to
// its own window's thread.
class RemakeTurns {
 public:
  using Ticket = std::uint64_t;

  // Queues a request; `start` runs once, with the request's ticket, when it is its turn.
  Ticket request(std::function<void(Ticket)> start);
  // The turn ends (or the request is withdrawn before its turn); the next request's turn
  // starts. A ticket already finished is ignored.
  void finish(Ticket ticket);

 private:
  std::mutex mutex_;
  Ticket next_ = 1;
  std::optional<Ticket> current_;
  std::deque<std::pair<Ticket, std::function<void(Ticket)>>> waiting_;
};

// The turns of this process.
RemakeTurns& remakeTurns();

// The log line of an automatic reload.
std::string crashReloadLogLine(std::string_view address);
// The log line when the message is shown instead: `what` says which process ended and how
// ("Webprozess abgestürzt", "Browser-Prozess beendet").
std::string crashAgainLogLine(std::string_view what, std::string_view address);
// The log line of a page that stopped responding.
std::string hangLogLine(std::string_view address);

}  // namespace browserview
