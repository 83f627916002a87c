#pragma once
// wincheck's check of downloads in a window of the program on a real runtime: a page of another
// origin (in a frame of the server's page, and as the listed top page) starts one and is
// refused, nothing appears in the Downloads folder; the server's page downloads a file named
// like one that is there already and gets the next free name, the file there untouched.

#include "key_checks_win.h"

namespace wincheck {

// Needs the real runtime (SKIP under Wine). Writes into the user's Downloads folder only under
// names of this run, and removes what it made.
void checkPageDownloads(const KeyCheckReport& report);

}  // namespace wincheck
