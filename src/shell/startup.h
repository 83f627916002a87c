#pragma once
// The order of start-up (settings, log, server, update, key capture, main window), over steps
// that tests replace.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "browserview/browser_view.h"

namespace shell {

// What start-up calls of the other subsystems; main wires in the real ones, tests fakes.
struct StartupSteps {
  std::string appVersion;
  std::string defaultServer;
  std::function<std::string()> settingsFolder;
  std::function<bool(const std::string& server)> selfUpdate;  // true: a new process runs
  std::function<void()> startKeyHook;
  std::function<std::shared_ptr<browserview::BrowserView>(const std::string& title, unsigned width,
                                                          unsigned height)>
      newView;
  // The main window made while the update check runs, on this thread: hidden until its first
  // navigate, its browser readied meanwhile. Null: the window is made with newView after the
  // check.
  std::function<std::shared_ptr<browserview::BrowserView>(const std::string& title, unsigned width,
                                                          unsigned height)>
      newHiddenView;
  // Starts the hidden main window's browser processes on a blank page, called only while the
  // check is still out. Null: the console's load starts them.
  std::function<void(browserview::BrowserView& view)> startBrowser;
  std::function<void(const std::shared_ptr<browserview::BrowserView>&, const std::string& server)>
      bindCommon;
  std::function<void(const std::string& message)> fatal;  // ends the process in the product
  std::string browserMissingMessage;
};

// Start-up from the command line to the end of the main window's message loop. Returns the
// process's exit code. `args` holds the program name first.
int runStartup(std::span<const std::string> args, const StartupSteps& steps);

// The options of the program's windows in a build of `appVersion`: only a development build
// ("dev", what every configure builds unless a version is named; releases always name one) keeps
// the engine's developer tools, its context menu and the toolkit's inspector.
browserview::ViewOptions programViewOptions(const std::string& title, unsigned width,
                                            unsigned height, std::string_view appVersion);

// Creates a BrowserView with the program's options. Null when the browser runtime is missing.
std::shared_ptr<browserview::BrowserView> newView(const std::string& title, unsigned width,
                                                  unsigned height);
// The same for a window made ahead, hidden until its first navigate (the spare session window).
std::shared_ptr<browserview::BrowserView> newSpareView(const std::string& title, unsigned width,
                                                       unsigned height);

inline constexpr char kMainWindowTitle[] = "Vesk Viruve Techniker";

}  // namespace shell
