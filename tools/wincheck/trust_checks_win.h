#pragma once
// wincheck's checks of the trust of a real page: a page of the allowed origin becomes the
// trusted document through its own greeting and gets a system key through the program's hook,
// a page sandboxed by its server stays refused when reached through a redirect and when a
// reload is answered 304 without the policy, and the keys still come after the runtime's GPU
// process ended.

#include "key_checks_win.h"

namespace wincheck {

// Needs the program's key hook started (checkSessionKeys starts it) and the real runtime
// (SKIP under Wine).
void checkPageTrust(const KeyCheckReport& report);

}  // namespace wincheck
