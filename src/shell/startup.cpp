#include "shell/startup.h"

#include <chrono>
#include <exception>
#include <future>

#include "browserview/navigation_policy.h"
#include "browserview/page_requests.h"
#include "core/file.h"
#include "core/log.h"
#include "core/path.h"
#include "core/quote.h"
#include "shell/build_info.h"
#include "shell/options.h"
#include "shell/settings.h"

namespace shell {
namespace {

// The update check (true: a new version runs), and meanwhile, when the steps can make it hidden,
// the main window with its browser: the display opens and the browser's processes start while
// the version request is in flight. Nothing is shown before the check has decided; when an
// update follows, the window is dropped unseen.
//
// The browser starts on a blank page only while the check is still out. A check that has decided
// already (a near server) lets the console's own load start the browser's processes at once:
// the blank page's load would come first and hold it up.
bool checkBesideMainWindow(const StartupSteps& steps, const std::string& server,
                           std::shared_ptr<browserview::BrowserView>& view) {
  if (!steps.newHiddenView) return steps.selfUpdate(server);
  std::future<bool> check;
  try {
    check = std::async(std::launch::async, steps.selfUpdate, server);
  } catch (const std::exception&) {
    // No thread for it: one after the other.
    if (steps.selfUpdate(server)) return true;
    view = steps.newHiddenView(kMainWindowTitle, 1280, 860);
    return false;
  }
  view = steps.newHiddenView(kMainWindowTitle, 1280, 860);
  if (view && steps.startBrowser &&
      check.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    steps.startBrowser(*view);
  }
  if (!check.get()) return false;
  view.reset();
  return true;
}

}  // namespace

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
    browserview::allowOtherOrigins(loadOrigins(settingsFolder));
    const ConfigPermissions permissions = loadPermissions(settingsFolder);
    for (const std::string& name : permissions.ignored)
      core::logf("config.json: unbekannte Berechtigung %q ignoriert", name);
    browserview::grantToServer(permissions.granted);
  }
  // The address comes from outside: a line break or a terminal's control sequence in it must
  // not forge a line or reach the reader's terminal.
  core::logf("Vesk Viruve Techniker %s, Server %s", steps.appVersion, core::escapeControls(server));

  std::shared_ptr<browserview::BrowserView> view;
  if (checkBesideMainWindow(steps, server, view)) return 0;
  steps.startKeyHook();

  if (!steps.newHiddenView) view = steps.newView(kMainWindowTitle, 1280, 860);
  if (!view) {
    steps.fatal(steps.browserMissingMessage);
    return 1;
  }
  steps.bindCommon(view, server);
  view->navigate(server + "/konsole");
  view->run();
  return 0;
}

browserview::ViewOptions programViewOptions(const std::string& title, unsigned width,
                                            unsigned height, std::string_view appVersion) {
  browserview::ViewOptions options;
  options.debug = appVersion == "dev";
  // "WebView2" on Linux too, although the engine there is another: installed Linux programs
  // update themselves in place and keep their cookies and site data in this folder, which a new
  // name would leave behind (every technician logged out).
  options.dataFolder = core::joinPath({appDataDir(), "WebView2"}, pathSeparator());
  options.autoFocus = true;
  options.title = title;
  options.width = width;
  options.height = height;
  options.iconId = 1;
  options.centered = true;
  return options;
}

std::shared_ptr<browserview::BrowserView> newView(const std::string& title, unsigned width,
                                                  unsigned height) {
  return browserview::createBrowserView(programViewOptions(title, width, height, appVersion));
}

std::shared_ptr<browserview::BrowserView> newSpareView(const std::string& title, unsigned width,
                                                       unsigned height) {
  browserview::ViewOptions options = programViewOptions(title, width, height, appVersion);
  options.shownByNavigate = true;
  return browserview::createBrowserView(options);
}

}  // namespace shell
