#pragma once
// The error box that ends the program. Platform files: fatal_linux.cpp, fatal_win.cpp.

#include <string>

namespace shell {

// Shows the error to the technician and ends the process with exit code 1.
[[noreturn]] void fatal(const std::string& message);

// The text of the error box when the browser runtime is missing.
std::string browserMissingMessage();

}  // namespace shell
