#pragma once
// The hook the key capture has in the browser windows: one handler for the whole process that
// sees every key event of every window before anything in the window (the page included) does,
// and that decides which focused window asks the desktop for its system shortcuts.
//
// A window captures exactly while it has the real keyboard focus: the toplevel's focused state,
// and on X11 also the server's own focus events on a connection of our own (x11_focus_linux.h).
// When to ask and when to give back is decided by ShortcutCapture (../shortcut_capture.h).
// Linux only; the handler is installed by the key capture, src/keys/capture_linux.cpp, and which
// keys it takes is decided there by the portable key rules (src/keys/key_rules.h).

#include <gtk/gtk.h>

#include <functional>

namespace browserview {

struct SystemKeyHandler {
  // A key press or release (GDK keyval and modifier state before the event) in the focused
  // window. True stops the event there. Display thread; must not wait.
  bool (*onKey)(bool pressed, unsigned keyval, unsigned modifiers);
  // Asked when a window has gained the focus (and again while it retries): true when the window
  // in front now should get the system's shortcuts (Alt+Tab and the like) for as long as it
  // keeps the focus. Display thread.
  bool (*wantsSystemShortcuts)();
  // A window lost the focus or its capture: every key a page holds gets its "up" now, since its
  // own key-up may go elsewhere. Display thread.
  void (*releaseHeldKeys)();
};

// Installs the handler for every window, present and future. The handler must live as long as
// the process.
void setSystemKeyHandler(const SystemKeyHandler* handler);

// Puts the hook into one window (display thread, once, when the window is built).
// `focusChanged` hears the window gain and lose the real keyboard focus, before the window asks
// the handler anything about it.
void attachSystemKeys(GtkWindow* window, std::function<void(bool focused)> focusChanged);

// The page or its trust changed: every focused window asks the handler anew whether it should
// capture, and asks for or gives back the shortcuts. Display thread.
void systemShortcutsWantChanged();

}  // namespace browserview
