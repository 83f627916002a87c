// Linux: a window's thread needs no set-up (prepareWindowThread and WindowThreadScope of
// browser_view.h): every GTK and WebKit call runs on the display thread.

#include "browserview/browser_view.h"

namespace browserview {

// Nothing to do: every GTK and WebKit call runs on the display thread, and a view's owner
// thread only runs its task loop, which needs no set-up of the thread.
void prepareWindowThread() {}

WindowThreadScope::WindowThreadScope() { prepareWindowThread(); }
WindowThreadScope::~WindowThreadScope() = default;

}  // namespace browserview
