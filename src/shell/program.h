#pragma once

#include <span>
#include <string>

namespace shell {

// The program: start-up wired to the real subsystems. Returns the exit code.
int runProgram(std::span<const std::string> args);

}  // namespace shell
