#pragma once
// What a host offers for a window made ahead of its use (bridge/spare_view.h keeps one spare
// session window ready): its engine readied without a page, and a moment after a load when the
// program has nothing else to do. Each host supplies these in a file of its own:
// webkitgtk/spare_view_linux.cpp, webview2/spare_view_win.cpp.

#include <functional>

#include "browserview/browser_view.h"

namespace browserview {

// Readies a view made with ViewOptions::shownByNavigate for its first page without showing it
// or giving it anyone's page: on Linux its own web process starts on about:blank, on Windows
// its browser is made already. Owner thread, before the view's first navigate. When that
// process (on Windows the browser process or the page's) ends before the first navigate,
// `processEnded` is asked (any thread): true gives the view up and closes its window (run()
// returns); false, because the view was taken meanwhile, lets the view recover like any other.
void holdInReserve(BrowserView& view, std::function<bool()> processEnded);

// Runs `then` once, on some thread of the host's, when the next page the view loads has
// finished loading (or failed) and the program has nothing else to do; on Linux never when the
// window goes first (on Windows a load that had ended runs it as the window goes, should that
// come before the quiet moment). Any thread.
void afterNextLoad(BrowserView& view, std::function<void()> then);

}  // namespace browserview
