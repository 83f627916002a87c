#pragma once
// Whether the window menu that an Alt release opens is one the technician asked for. Windows
// opens it (WM_SYSCOMMAND with SC_KEYMENU and no character) when Alt goes down and up with no
// other key between that the window saw. A key the capture withheld in between, say Tab of an
// Alt+Tab sent to the remote machine, never reached the window, so the system takes the release
// for a lone Alt; that menu is not meant. A lone Alt, or Alt with keys the window did see,
// keeps its usual menu.
//
// The hook sees the release before the window handles it, and nothing ties the menu to the
// event it came from, so the answer is kept until the next menu or the next Alt press. Limits:
// an Alt pressed again before the window handled the last release (within milliseconds) lets
// that release's menu through; a release after a withheld key that opened no menu (the window
// saw another key in between) swallows the next F10's menu.

#include <atomic>
#include <cstdint>

#include "keys/key_rules.h"

namespace keys {

inline constexpr std::uint32_t kVkAlt = 18;  // VK_MENU; the hook also sees 164/165 (left/right)
inline constexpr std::uint32_t kVkLeftAlt = 164;
inline constexpr std::uint32_t kVkRightAlt = 165;

class AltMenuGuard {
 public:
  // Every key event the capture sees, with its verdict; one thread (the hook thread).
  void observe(std::uint32_t vkCode, std::uintptr_t wParam, Verdict verdict);

  // The window's thread, when the system is about to open the menu for a lone Alt: true when it
  // follows the release of an Alt that had a withheld key, and is to be swallowed. Answers true
  // at most once per such release.
  bool takeMenu() { return swallowNext_.exchange(false, std::memory_order_acq_rel); }

 private:
  // Capture thread only.
  bool altDown_ = false;
  bool withheldSinceAlt_ = false;
  // Written by the capture thread before the window gets the release, read by the window's.
  std::atomic<bool> swallowNext_{false};
};

}  // namespace keys
