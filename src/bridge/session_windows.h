#pragma once
// The table of open session windows by their top-level window, and the question the key
// capture asks for every system key: which session window is in front.

#include <cstddef>
#include <memory>

#include "browserview/browser_view.h"

namespace bridge {

// Enters the view under its native window; an entry with the same key is replaced.
void registerSessionWindow(const std::shared_ptr<browserview::BrowserView>& view);

// Removes the entry under the view's native window; an absent entry is no error.
void unregisterSessionWindow(const std::shared_ptr<browserview::BrowserView>& view);

// The session window whose top-level window is `window`, or null.
std::shared_ptr<browserview::BrowserView> sessionWindowAt(browserview::NativeWindow window);

// The session window in front, as its current top document (BrowserView::trustedDocument),
// or null: the main window, another program's window, none, or a session window whose page
// is not of the server's origin. Never waits for a window's thread; the view returned may be
// closing or its document gone, so callers only post.
std::shared_ptr<browserview::BrowserView> foregroundSession();

// How many session windows are registered.
std::size_t sessionWindowCount();

}  // namespace bridge
