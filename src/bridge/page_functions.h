#pragma once
// What the service's pages may call (veskOpenSession, veskSetTitle, veskSaveChunk, veskSaveDone)
// and the version script, bound to a view and served only to the server's own origin. Portable;
// session windows are session_window.h, the table of them session_windows.h.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "browserview/browser_view.h"
#include "core/error.h"

namespace bridge {

// What the bridge needs of the program above it: the version pages see, the one way to create
// a window with the program's options (a session window is created with it), and the log.
struct Program {
  std::string appVersion;
  std::function<std::shared_ptr<browserview::BrowserView>(const std::string& title, unsigned width,
                                                          unsigned height)>
      newView;
  std::function<void(const std::string& line)> log;  // null: the program's log
  // What the key capture puts into a session window before its first navigation (null: none),
  // with the server's origin, whose pages get the keys.
  std::function<void(browserview::BrowserView& view, const std::string& origin)> prepareSession =
      nullptr;
  // Like newView, for a window that stays hidden until its first navigate: the spare session
  // window made ahead (spare_view.h). Null: no spare, every session window is made when asked.
  std::function<std::shared_ptr<browserview::BrowserView>(const std::string& title, unsigned width,
                                                          unsigned height)>
      newSpareView = nullptr;
};

// "window.veskApp = { version: "<appVersion>" };" with the version quoted for a script.
std::string versionScript(std::string_view appVersion);

// The check of veskOpenSession: the address begins byte for byte with the server address
// followed by "/session.html?" (no decoding, case-sensitive) and holds no NUL, which no window
// could be sent to. The error is "ungültige Adresse".
core::MaybeError checkSessionAddress(std::string_view address, std::string_view server);

// Equips a view with what the service's pages may use: the start-up script with the program's
// version and the page functions veskOpenSession, veskSetTitle, veskSaveChunk and veskSaveDone,
// served only to the top document of the server's own origin.
void bindCommon(const std::shared_ptr<browserview::BrowserView>& view, const std::string& server,
                const Program& program);

}  // namespace bridge
