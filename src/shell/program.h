#pragma once
// Start-up wired to the real subsystems; main_linux.cpp and main_win.cpp call runProgram.

#include <span>
#include <string>

#include "shell/startup.h"

namespace shell {

// Start-up wired to the real subsystems, every window (main and session windows) made with
// `makeView`, the spare session window with `makeSpareView` (null: no spare). `args` must
// outlive the steps: the self-update hands them to the new version.
StartupSteps programSteps(std::span<const std::string> args,
                          const decltype(StartupSteps::newView)& makeView = newView,
                          const decltype(StartupSteps::newView)& makeSpareView = newSpareView);

// The program: start-up wired to the real subsystems. Returns the exit code.
int runProgram(std::span<const std::string> args);

}  // namespace shell
