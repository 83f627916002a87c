// Linux: the system-key capture's hook-up in a WebKitGTK view's window. The hook is
// system_keys_linux.h; what the keys do is decided in src/keys (capture_linux.cpp installs the
// handler). The window with the real keyboard focus is the one foregroundWindow() names.

#include <atomic>

#include "browserview/browser_view.h"
#include "browserview/webkitgtk/system_keys_linux.h"
#include "browserview/webkitgtk/web_content_focus_linux.h"
#include "browserview/webkitgtk/webkitgtk_view_linux.h"

namespace browserview {
namespace webkitgtk {
namespace {

// The program's window that has the keyboard focus; 0 while none has. Written on
// the display thread, read by any thread without waiting for it.
std::atomic<NativeWindow> activeWindow{0};

// The window in front is the one with the real keyboard focus (system_keys_linux.h), which GDK's
// active state does not always follow: it freezes while GDK holds a keyboard grab on X11.
void onFocusChanged(ViewState& state, bool focused) {
  const NativeWindow handle = windowHandle(state);
  if (focused) {
    activeWindow.store(handle);
  } else {
    // Only this window's own entry: another window may have gained the focus first.
    NativeWindow expected = handle;
    activeWindow.compare_exchange_strong(expected, 0);
  }
}

}  // namespace

void attachKeys(ViewState& state) {
  ViewState* raw = &state;
  attachSystemKeys(state.window, [raw](bool focused) { onFocusChanged(*raw, focused); });
  // A key must reach the page it was typed in, also after a Tab that left the web content.
  keepFocusInWebContent(state);
}

void forgetFocus(const ViewState& state) {
  NativeWindow expected = state.handle.load();
  if (expected != 0) activeWindow.compare_exchange_strong(expected, 0);
}

}  // namespace webkitgtk

NativeWindow foregroundWindow() { return webkitgtk::activeWindow.load(); }

}  // namespace browserview
