/*
 * Two remembered times, the last reload and the last choice to wait, decide whether a failed page
 * is loaded again or gives way to the message; the log lines are built here too.
 */
#include "browserview/crash_recovery.h"

#include "core/format.h"

namespace browserview {

CrashAction CrashRecovery::processEnded() {
  const auto now = now_();
  // The message leaves lastReload_ as it is: after a reload at 0 s, an end at 9 s shows it, one at
  // 10 s reloads.
  if (lastReload_ && now - *lastReload_ < kCrashReloadPause) return CrashAction::showMessage;
  lastReload_ = now;
  return CrashAction::reload;
}

void CrashRecovery::reloadedByHand() {
  lastReload_ = now_();
  // A new page: a hang of it is news again.
  lastWait_.reset();
}

bool CrashRecovery::processHangs() { return !lastWait_ || now_() - *lastWait_ >= kHangWaitPause; }

void CrashRecovery::waitedByHand() { lastWait_ = now_(); }

std::string crashReloadLogLine(std::string_view address) {
  return core::format("Seite abgestürzt, wird neu geladen: %q", address);
}

std::string crashAgainLogLine(std::string_view what, std::string_view address) {
  return core::format("%s again right after a reload: %q", what, address);
}

std::string hangLogLine(std::string_view address) {
  return core::format("Web process does not respond: %q", address);
}

}  // namespace browserview
