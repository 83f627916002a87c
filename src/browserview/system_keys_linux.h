#pragma once
// The hook the key capture has in the browser windows: one handler for the whole process that
// sees every key event of every window before anything in the window (the page included) does,
// and that decides which active window asks the window system for its system shortcuts.

#include <gtk/gtk.h>

namespace browserview {

struct SystemKeyHandler {
  // A key press or release (GDK keyval and modifier state before the event) in the active
  // window. True stops the event there. Display thread; must not wait.
  bool (*onKey)(bool pressed, unsigned keyval, unsigned modifiers);
  // Asked once a window has become active: true when the window in front now should get the
  // system's shortcuts (Alt+Tab and the like) for as long as it stays active. Display thread.
  bool (*wantsSystemShortcuts)();
  // A window of ours stopped being the active one; key-ups typed from now on go elsewhere.
  // Display thread.
  void (*windowInactive)();
};

// Installs the handler for every window, present and future. The handler must live as long as
// the process.
void setSystemKeyHandler(const SystemKeyHandler* handler);

// Puts the hook into one window (display thread, once, when the window is built).
void attachSystemKeys(GtkWindow* window);

}  // namespace browserview
