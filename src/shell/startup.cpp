#include "shell/startup.h"

#include "browserview/page_requests.h"
#include "core/file.h"
#include "core/log.h"
#include "core/path.h"
#include "core/quote.h"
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
  // A folder of someone else's, or one others may write to, could hand this program their
  // choice of update server or lead the log over another file: then it is not used at all.
  std::string server;
  if (const core::MaybeError refused = secureSettingsFolder(settingsFolder); refused.failed()) {
    server = withoutTrailingSlashes(steps.defaultServer);
    core::logf("Einstellungsordner wird nicht benutzt: %v",
               core::escapeControls(refused->message()));
  } else {
    core::openLogFile(core::joinPath({settingsFolder, "techniker.log"}, pathSeparator()));
    if (!commandLine.server.empty()) storeServer(settingsFolder, commandLine.server);
    server = loadServer(settingsFolder, steps.defaultServer);
    const ConfigPermissions permissions = loadPermissions(settingsFolder);
    for (const std::string& name : permissions.ignored)
      core::logf("config.json: unbekannte Berechtigung %q ignoriert", name);
    browserview::grantToServer(permissions.granted);
  }
  // The address comes from outside: a line break or a terminal's control sequence in it must
  // not forge a line or reach the reader's terminal.
  core::logf("Vesk Viruve Techniker %s, Server %s", steps.appVersion, core::escapeControls(server));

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
