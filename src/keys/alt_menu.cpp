#include "keys/alt_menu.h"

namespace keys {

void AltMenuGuard::observe(std::uint32_t vkCode, std::uintptr_t wParam, Verdict verdict) {
  const bool down = wParam == kKeyDown || wParam == kSysKeyDown;
  const bool up = wParam == kKeyUp || wParam == kSysKeyUp;
  if (vkCode == kVkAlt || vkCode == kVkLeftAlt || vkCode == kVkRightAlt) {
    if (down && !altDown_) {
      // A new press (auto-repeats while held change nothing): nothing withheld yet.
      altDown_ = true;
      withheldSinceAlt_ = false;
      swallowNext_.store(false, std::memory_order_release);
    } else if (up && altDown_) {
      altDown_ = false;
      swallowNext_.store(withheldSinceAlt_, std::memory_order_release);
    }
    return;
  }
  // Keys after the release change nothing: the window handles the release later than the hook
  // sees it, so the keys typed next may already be here when its menu comes.
  if (altDown_ && verdict == Verdict::withhold) withheldSinceAlt_ = true;
}

}  // namespace keys
