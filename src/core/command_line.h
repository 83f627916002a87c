#pragma once
// Windows command-line quoting for the update's restart (startProcess in update/system_win.cpp),
// portable so its rules are tested on Linux too.

#include <span>
#include <string>
#include <string_view>

namespace core {

// One argument quoted by the standard Windows rules, so that CommandLineToArgvW and the C
// runtime's parser give it back unchanged (blanks, quotes, trailing backslashes, empty).
std::string quoteWindowsArgument(std::string_view argument);

// A whole command line for CreateProcessW: the arguments quoted and joined by blanks.
std::string windowsCommandLine(std::span<const std::string> arguments);

}  // namespace core
