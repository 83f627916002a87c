#pragma once
// Start-up wired to the real subsystems; main_linux.cpp and main_win.cpp call runProgram.

#include <span>
#include <string>

#include "shell/startup.h"

namespace shell {

// Start-up wired to the real subsystems, every window (main and session windows) made with
// `makeView`. `args` must outlive the steps: the self-update hands them to the new version.
StartupSteps programSteps(std::span<const std::string> args,
                          const decltype(StartupSteps::newView)& makeView = newView);

// The program: start-up wired to the real subsystems. Returns the exit code.
int runProgram(std::span<const std::string> args);

}  // namespace shell
