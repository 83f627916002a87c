/*
 * Keeps the state of a running update under one mutex: the reporting calls change it, and view()
 * turns it into a self-contained copy for display. Time is passed in, so the delay is measured
 * from the start of the current step.
 */
#include "update/progress.h"

#include <algorithm>

#include "core/format.h"
#include "core/quote.h"

namespace update {

void UpdateProgress::checking(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = Step::checking;
  stepStart_ = now;
}

void UpdateProgress::downloading(const std::string& version, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = Step::downloading;
  stepStart_ = now;
  version_ = version;
  received_ = 0;
  // Until a length is announced for this download, permille() gives nothing.
  total_.reset();
}

void UpdateProgress::announced(std::uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = total;
}

void UpdateProgress::received(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_ += bytes;
}

void UpdateProgress::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
}

std::optional<int> UpdateProgress::View::permille() const {
  if (!total) return std::nullopt;
  if (*total == 0) return 1000;
  // Capped before scaling: 300 of 800 bytes gives 375, and 900 of 800 gives 1000.
  return static_cast<int>(std::min<std::uint64_t>(received, *total) * 1000 / *total);
}

UpdateProgress::View UpdateProgress::view(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  View view;
  view.ended = ended_;
  if (ended_ || step_ == Step::none) return view;
  // With a delay of 500 ms, a check of 300 ms shows nothing and the download starts a fresh wait;
  // had the check been shown, the download would appear at once.
  if (!shown_ && now - stepStart_ < delay_) return view;
  shown_ = true;
  view.visible = true;
  if (step_ == Step::checking) {
    view.text = kCheckingText;
    return view;
  }
  view.text = kDownloadingText;
  // The version comes from the server: no control character reaches the window.
  view.version = core::format("Neue Version: %s", core::escapeControls(version_));
  view.received = received_;
  view.total = total_;
  return view;
}

}  // namespace update
