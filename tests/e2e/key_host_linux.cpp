// A small program for the key capture's end-to-end test: a session window, registered in the
// session table the way the program's session windows are, and a window that is not a session
// window, each on a thread of its own, with the key capture started as start-up starts it.
// Nothing is bound in either page; the session window serves the keys only to pages of the
// origin of its first address, as the program's windows serve them to the server's.
//
//   e2e_key_host <session window address> <other window address> [<origin that gets the keys>]
//
// The origin that gets the keys is the session address's own unless given.

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bridge/session_windows.h"
#include "browserview/browser_view.h"
#include "browserview/rpc.h"
#include "core/file.h"
#include "keys/key_hook.h"

namespace {

std::shared_ptr<browserview::BrowserView> openWindow(const std::string& title) {
  browserview::ViewOptions options;
  options.title = title;
  options.width = 800;
  options.height = 600;
  auto view = browserview::createBrowserView(options);
  if (!view) {
    (void)core::File::standardError().write("no browser view\n");
    std::exit(1);
  }
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    (void)core::File::standardError().write("usage: e2e_key_host <session address> <address>\n");
    return 2;
  }
  keys::startKeyHook(bridge::foregroundSession);
  const std::string sessionAddress = argv[1];
  const std::string keysOrigin =
      argc > 3 ? argv[3] : browserview::rpc::originOf(sessionAddress).value_or(std::string());
  std::thread([sessionAddress, keysOrigin] {
    auto view = openWindow("Vesk Sitzung Tasten");
    // As the program's session windows: only documents of that origin are trusted.
    view->restrictCallsToOrigin(keysOrigin);
    keys::prepareSessionView(*view, keysOrigin);
    bridge::registerSessionWindow(view);
    view->navigate(sessionAddress);
    view->run();
    bridge::unregisterSessionWindow(view);
  }).detach();
  // The process ends when this window is closed, as the program's main window does.
  auto view = openWindow("Vesk Haupt Tasten");
  view->navigate(argv[2]);
  view->run();
  // Ends at once, as the program does: the display thread still runs GTK, and tearing down
  // static objects under it (and under windows of other threads) can crash the exit.
  std::_Exit(0);
}
