#pragma once
// Linux: start-up scripts of the bridge's own script world (webkitgtk_bridge_linux.h), for
// scripts of the host that must not be seen or changed by page scripts. They run at document
// start in every frame's document, share the DOM with the page and find the bridge as
// `window.veskBridge` of their world in the top document (`window.top.veskBridge` in a frame of
// the same origin).

#include <string>

#include "browserview/browser_view.h"

namespace browserview {

// Adds the script to a view of createBrowserView, on the view's thread before its first
// navigation; false (and nothing added) for a view of another kind.
bool addWorldStartupScript(BrowserView& view, std::string script);

}  // namespace browserview
