#include "browserview/shortcut_capture.h"

#include "core/log.h"

namespace browserview {

bool keepsBareSuper(std::string_view windowManager) { return windowManager == "KWin"; }

void ShortcutCapture::focusChanged(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  standingBack_ = false;
  host_.cancelRetry();
  if (focused) {
    attempts_ = 0;
    request();
    return;
  }
  giveBack();
  // Key-ups typed from now on go to another window: the page must not keep a key down.
  host_.releaseHeldKeys();
}

void ShortcutCapture::inhibitedChanged(bool inhibited) {
  if (inhibited == inhibited_) {
    // The desktop's answer to a question it asked its user: no.
    if (!inhibited && focused_ && requested_ && host_.answersLater()) {
      host_.cancelRetry();
      refused();
    }
    return;
  }
  inhibited_ = inhibited;
  if (inhibited) {
    host_.cancelRetry();
    // Granted only after the window had given its request back (a late answer).
    if (!focused_ || !requested_) giveBack();
    return;
  }
  if (focused_ && requested_) {
    // Taken back by the desktop while the window has the focus: its keys are the desktop's
    // again. Asking anew would only repeat the desktop's decision (or its question to the
    // user), so the window waits for the next focus.
    host_.releaseHeldKeys();
    refused();
  }
}

void ShortcutCapture::retryDue() {
  if (standingBack_) {
    standingBack_ = false;
    attempts_ = 0;
  }
  request();
}

void ShortcutCapture::askAgain() { request(); }

void ShortcutCapture::keyboardWantedElsewhere() {
  if (!focused_) return;
  // Another sign while standing back (a locker that keeps trying): the time starts anew.
  if (standingBack_) {
    host_.retryIn(kStandBackMilliseconds);
    return;
  }
  if (!requested_ && !inhibited_) return;
  host_.cancelRetry();
  giveBack();
  host_.releaseHeldKeys();
  standingBack_ = true;
  host_.retryIn(kStandBackMilliseconds);
}

void ShortcutCapture::wantedChanged() {
  if (!focused_ || standingBack_) return;
  const bool asked = requested_ || inhibited_;
  if (host_.wanted()) {
    if (asked) return;
    attempts_ = 0;
    request();
    return;
  }
  if (!asked) return;
  host_.cancelRetry();
  giveBack();
  host_.releaseHeldKeys();
}

void ShortcutCapture::request() {
  if (!focused_ || inhibited_ || standingBack_ || !host_.wanted()) return;
  if (attempts_ >= kAttempts) {
    // Its question to the user may still be open: its answer says more than the time.
    if (!host_.answersLater()) refused();
    return;
  }
  ++attempts_;
  requested_ = true;
  host_.inhibit();  // may report the grant before it returns
  if (!inhibited_ && focused_ && requested_) host_.retryIn(kRetryMilliseconds);
}

void ShortcutCapture::giveBack() {
  if (!requested_ && !inhibited_) return;
  requested_ = false;
  host_.restore();
}

void ShortcutCapture::refused() {
  if (refusalLogged_) return;
  refusalLogged_ = true;
  core::writeLog(kShortcutsRefusedLine);
}

}  // namespace browserview
