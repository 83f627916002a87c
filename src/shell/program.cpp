#include "shell/program.h"

#include "bridge/page_functions.h"
#include "bridge/session_windows.h"
#include "bridge/spare_view.h"
#include "browserview/spare_view.h"
#include "keys/key_hook.h"
#include "shell/build_info.h"
#include "shell/fatal.h"
#include "shell/settings.h"
#include "update/self_update.h"

namespace shell {

StartupSteps programSteps(std::span<const std::string> args,
                          const decltype(StartupSteps::newView)& makeView,
                          const decltype(StartupSteps::newView)& makeHiddenView) {
  StartupSteps steps;
  steps.appVersion = std::string(appVersion);
  steps.defaultServer = std::string(defaultServer);
  steps.settingsFolder = appDataDir;
  // The new version gets this process's arguments after the program name; a "dev" build
  // skips the update.
  steps.selfUpdate = [args](const std::string& server) {
    return update::selfUpdate(server, appVersion, args.empty() ? args : args.subspan(1));
  };
  steps.startKeyHook = [] { keys::startKeyHook(bridge::foregroundSession); };
  // Session windows are made by the bridge, with the same maker as the main window.
  steps.bindCommon = [makeView, makeHiddenView](
                         const std::shared_ptr<browserview::BrowserView>& view,
                         const std::string& server) {
    const bridge::Program program{std::string(appVersion), makeView, nullptr,
                                  keys::prepareSessionView, makeHiddenView};
    bridge::bindCommon(view, server, program);
    // The first spare session window once the console has loaded, not during start-up.
    bridge::prepareSpareAfterLoad(*view, server, program);
  };
  steps.newView = makeView;
  if (makeHiddenView) {
    // The main window, made while the update check runs: hidden, its browser on a blank page
    // while the check is out.
    steps.newHiddenView = makeHiddenView;
    steps.startBrowser = [](browserview::BrowserView& view) {
      browserview::holdInReserve(view, [] { return false; });
    };
  }
  steps.fatal = [](const std::string& message) { fatal(message); };
  steps.browserMissingMessage = browserMissingMessage();
  return steps;
}

int runProgram(std::span<const std::string> args) { return runStartup(args, programSteps(args)); }

}  // namespace shell
