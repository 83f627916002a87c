#include "browserview/crash_recovery.h"

#include "core/format.h"

namespace browserview {

CrashAction CrashRecovery::processEnded() {
  const auto now = now_();
  if (lastReload_ && now - *lastReload_ < kCrashReloadPause) return CrashAction::showMessage;
  lastReload_ = now;
  return CrashAction::reload;
}

void CrashRecovery::reloadedByHand() { lastReload_ = now_(); }

std::string crashReloadLogLine(std::string_view address) {
  return core::format("Seite abgestürzt, wird neu geladen: %q", address);
}

}  // namespace browserview
