#pragma once
// What the platform file of the key capture supplies: hook_win.cpp (a system-wide low-level
// keyboard hook) or capture_linux.cpp (the program's own browser windows).

#include <memory>
#include <string>

#include "browserview/browser_view.h"

namespace keys {

// The session window in front, or null (the session table's lookup).
using ForegroundSession = std::shared_ptr<browserview::BrowserView> (*)();

// Gives a session window what the capture needs in its pages, before the window's first
// navigation, on the view's thread; `origin` (originOf form) is the origin whose pages get the
// keys. Linux: the start-up scripts (in the bridge's own world and in the page's) that forward
// the keys the window lets through to the page (page_keys.h). Windows: nothing, the hook
// forwards by scripts of its own.
void prepareSessionView(browserview::BrowserView& view, const std::string& origin);

// Starts capturing Alt+Tab, Alt+Esc, Ctrl+Esc and the Windows keys for the session window in
// front and returns at once, without waiting for the capture to be in place. Once per process;
// a capture that cannot be installed is logged, and the program goes on without it.
void startKeyHook(ForegroundSession foregroundSession);

// The view's window has closed and the view is out of the session table. Returns once the
// capture holds no reference to it, strong or weak, and can take none again, so the caller's
// reference decides where the view is released: on its own thread, not on the capture's.
// Called on the view's own thread; waits for the capture's thread, at most a few seconds.
void forgetSessionView(const std::weak_ptr<browserview::BrowserView>& view);

}  // namespace keys
