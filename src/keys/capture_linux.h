#pragma once
// The Linux capture's view of a GDK key event in the hook's terms, so the same rules decide
// (key_rules.h). Linux only: the events come from the browser windows' hook,
// browserview/webkitgtk/system_keys_linux.h, which capture_linux.cpp installs.

#include <cstdint>

#include "keys/key_rules.h"

namespace keys {

struct MappedKey {
  std::uintptr_t wParam;  // key-down or key-up, the "system" kind while Alt is down
  std::uint32_t vkCode;   // 0 for every key the rules never name
  std::uint32_t flags;    // the Alt flag
  bool controlDown;
  Modifiers modifiers{};  // with the event's own modifier key counted as pressed or released
};

// `modifiers` is the GDK modifier state before the event.
MappedKey mapGdkKey(bool pressed, unsigned keyval, unsigned modifiers);

}  // namespace keys
