#pragma once
// wincheck's check of the spare session window on a real runtime: the window the program makes
// ahead for the next session stays hidden while it waits, shows the session page at once when a
// session takes it, with the page functions working, and a new hidden one follows.

#include "key_checks_win.h"

namespace wincheck {

// Needs the real runtime (SKIP under Wine).
void checkSpareSessionWindow(const KeyCheckReport& report);

}  // namespace wincheck
