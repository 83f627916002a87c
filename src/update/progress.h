#pragma once
// What the technician sees of a running update: the state that the update's thread reports and
// the progress window's thread reads, and the technician's wish to skip it.
// The windows: progress_window_linux.cpp (display thread), progress_window_win.cpp (a thread
// of its own).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "update/skip_signal.h"

namespace update {

// A check or download that ends sooner shows no window at all: most starts find nothing new.
inline constexpr std::chrono::milliseconds kProgressDelay{500};

inline constexpr char kProgressTitle[] = "Vesk Viruve Techniker";
inline constexpr char kCheckingText[] = "Suche nach Aktualisierungen \xE2\x80\xA6";
inline constexpr char kDownloadingText[] = "Aktualisierung wird geladen \xE2\x80\xA6";
inline constexpr char kSkipText[] =
    "\xC3\x9C"
    "berspringen";

class UpdateProgress {
 public:
  using Clock = std::chrono::steady_clock;

  explicit UpdateProgress(std::chrono::milliseconds delay = kProgressDelay) : delay_(delay) {}

  // The update's thread.
  void checking(Clock::time_point now = Clock::now());
  void downloading(const std::string& version, Clock::time_point now = Clock::now());
  // The announced length of the program file, when the response names one.
  void announced(std::uint64_t total);
  void received(std::uint64_t bytes);
  // The update has ended, whichever way: the window goes.
  void finish();

  // The window's thread: the technician pressed the button or closed the window. It wakes a
  // transfer waiting for the network at once.
  void skip() { skip_.raise(); }
  // Any thread.
  bool skipped() const { return skip_.raised(); }
  // For the HTTP sinks, whose exchange waits for the skip beside the network.
  const SkipSignal& skipSignal() const { return skip_; }

  struct View {
    bool visible = false;
    bool ended = false;
    std::string text;
    std::string version;  // the line naming the version it updates to; empty while unknown
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;  // nothing: the bar moves without a measure
    // The bar's share in thousandths, when a length is known.
    std::optional<int> permille() const;
  };
  // What the window shows at `now`: nothing until the current step has taken longer than the
  // delay; once shown, it stays until the update ends.
  View view(Clock::time_point now = Clock::now());

 private:
  enum class Step { none, checking, downloading };

  const std::chrono::milliseconds delay_;
  SkipSignal skip_;
  std::mutex mutex_;
  Step step_ = Step::none;              // under mutex_
  Clock::time_point stepStart_;         // under mutex_
  bool shown_ = false;                  // under mutex_
  bool ended_ = false;                  // under mutex_
  std::string version_;                 // under mutex_
  std::uint64_t received_ = 0;          // under mutex_
  std::optional<std::uint64_t> total_;  // under mutex_
};

// The platform's progress window over `progress`, on a UI thread of its own making: it appears,
// follows and disappears as progress.view() says, and skip() is called when the technician
// presses the button or closes it. Dropping it (after progress.finish()) waits until the window
// is gone. Null where no window can be shown (no display).
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
};
std::unique_ptr<ProgressWindow> openProgressWindow(UpdateProgress& progress);

}  // namespace update
