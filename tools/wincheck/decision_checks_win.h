#pragma once
// wincheck's checks of what the program decides in place of the browser on a real runtime: F5
// and Ctrl+R in a session window reach the page as keys and reload nothing, window.open and a
// target=_blank link make no window, and a foreign frame's permission request is denied without
// a prompt.

#include "key_checks_win.h"

namespace wincheck {

// Needs the real runtime (SKIP under Wine).
void checkBrowserDecisions(const KeyCheckReport& report);

}  // namespace wincheck
