#include "shell/startup.h"

#include "core/file.h"
#include "core/log.h"
#include "core/path.h"
#include "shell/options.h"
#include "shell/settings.h"

namespace shell {

int runStartup(std::span<const std::string> args, const StartupSteps& steps) {
  const CommandLine commandLine = parseCommandLine(args);
  if (commandLine.outcome != CommandLine::Outcome::run) {
    (void)core::File::standardError().write(commandLine.errorText);
    return commandLine.exitCode();
  }

  const std::string settingsFolder = steps.settingsFolder();
  (void)core::createFolders(settingsFolder, 0700);
  core::openLogFile(core::joinPath({settingsFolder, "techniker.log"}, pathSeparator()));
  if (!commandLine.server.empty()) storeServer(settingsFolder, commandLine.server);
  const std::string server = loadServer(settingsFolder, steps.defaultServer);
  core::logf("Vesk Viruve Techniker %s, Server %s", steps.appVersion, server);

  if (steps.selfUpdate(server)) return 0;
  steps.startKeyHook();

  std::shared_ptr<browserview::BrowserView> view = steps.newView(kMainWindowTitle, 1280, 860);
  if (!view) {
    steps.fatal(steps.browserMissingMessage);
    return 1;
  }
  steps.bindCommon(view, server);
  view->navigate(server + "/konsole");
  view->run();
  return 0;
}

std::shared_ptr<browserview::BrowserView> newView(const std::string& title, unsigned width,
                                                  unsigned height) {
  browserview::ViewOptions options;
  options.debug = false;
  options.dataFolder = core::joinPath({appDataDir(), "WebView2"}, pathSeparator());
  options.autoFocus = true;
  options.title = title;
  options.width = width;
  options.height = height;
  options.iconId = 1;
  options.centered = true;
  return browserview::createBrowserView(options);
}

}  // namespace shell
