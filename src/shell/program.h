#pragma once
// Start-up wired to the real subsystems; main_linux.cpp and main_win.cpp call runProgram.

#include <span>
#include <string>

#include "shell/startup.h"

namespace shell {

// Start-up wired to the real subsystems, every window (main and session windows) made with
// `makeView`; the windows made ahead, hidden until their first navigate (the main window while
// the update check runs, the spare session window), with `makeHiddenView` (null: none made
// ahead). `args` must outlive the steps: the self-update hands them to the new version.
StartupSteps programSteps(std::span<const std::string> args,
                          const decltype(StartupSteps::newView)& makeView = newView,
                          const decltype(StartupSteps::newView)& makeHiddenView = newSpareView);

// The program: start-up wired to the real subsystems. Returns the exit code.
int runProgram(std::span<const std::string> args);

}  // namespace shell
