#include "shell/program.h"

#include "shell/build_info.h"
#include "shell/fatal.h"
#include "shell/settings.h"
#include "shell/startup.h"

namespace shell {

int runProgram(std::span<const std::string> args) {
  StartupSteps steps;
  steps.appVersion = std::string(appVersion);
  steps.defaultServer = std::string(defaultServer);
  steps.settingsFolder = appDataDir;
  // The self-update, the key hook and the page functions are not part of the program yet:
  // start-up goes on as after an update check that found nothing to do.
  steps.selfUpdate = [](const std::string&) { return false; };
  steps.startKeyHook = [] {};
  steps.bindCommon = [](const std::shared_ptr<browserview::BrowserView>&, const std::string&) {};
  steps.newView = newView;
  steps.fatal = [](const std::string& message) { fatal(message); };
  steps.browserMissingMessage = browserMissingMessage();
  return runStartup(args, steps);
}

}  // namespace shell
