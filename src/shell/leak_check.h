#pragma once
// The leak checker of a test build. The program ends through std::_Exit (windows of other
// threads and the display thread still run, and tearing down static objects under them can
// crash the exit), so the checker's own run at exit never comes: the program asks for it first.
// Linux only: leak_check_linux.cpp (it checks in a build with AddressSanitizer).

namespace shell {

// Checks for leaks now, in a build with the leak checker; ends the process with the checker's
// exit code when it finds one. Elsewhere nothing.
void checkLeaks();

}  // namespace shell
