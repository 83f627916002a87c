#pragma once
// The keyboard focus of a browser window stays in its web content while the page shows.
//
// A page whose document has nothing left to focus lets Tab (or Shift+Tab) move the focus out of
// the web content, and GTK's focus chain then lands on the web view's own inner widgets (WebKit
// keeps a hidden text view there to translate key bindings). That widget eats every key press
// from then on while the releases still reach the page: the page keeps Tab held, and a forwarded
// Alt+Tab never reaches it. Inside the window this is no loss of the window's focus, so nothing
// of the key capture changes; the focus goes back into the web content at once, as in a
// browser whose document takes the focus again after the last element.
//
// Linux only, part of the window's key hook-up (webkitgtk_keys_linux.cpp).

#include "browserview/webkitgtk/webkitgtk_view_linux.h"

namespace browserview::webkitgtk {

// Follows the window's focus widget for the window's life (display thread, once).
void keepFocusInWebContent(ViewState& state);

}  // namespace browserview::webkitgtk
