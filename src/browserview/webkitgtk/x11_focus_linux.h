#pragma once
// The keyboard focus as the X server has it, for the program's windows, on a connection of its
// own. GDK's view of the focus freezes while GDK holds a keyboard grab (the X11 form of the
// shortcut inhibition): the server then reports a focus change as "while grabbed", which GDK
// leaves aside, so a window manager moving the focus to another program is never seen and the
// grab stays. A connection of our own has event masks of its own (GDK's selections on the root
// window and on our windows stay untouched) and sees every event the server sends, whatever GDK
// makes of its own. The frozen focus was seen under openbox and xfwm4, where e2e_desktops
// (tests/e2e/desktops_test.py) moves the focus that way.
//
// Linux (X11) only, part of the system-key capture of system_keys_linux.cpp, whose portable
// rules are ../shortcut_capture.h. Display thread only, like everything GDK.

#include <gdk/gdk.h>

#include <string>

namespace browserview {

// The server's word on one window's keyboard focus.
enum class X11Focus : unsigned char {
  unknown,  // nothing said yet
  in,       // the window has the focus
  // Keys go to the window only because the focus is on the root window (or PointerRoot) and
  // the pointer is over it: no window is focused, and none captures.
  underPointer,
  out,  // another window, the window manager's or another program's grab, or the window
        // manager named another window active
};

class X11FocusListener {
 public:
  virtual ~X11FocusListener() = default;
  virtual void x11FocusChanged(X11Focus focus) = 0;
  // Another program mapped a window that bypasses the window manager, as a screen locker does
  // right before it grabs the keyboard.
  virtual void x11KeyboardWantedElsewhere() = 0;
};

// Starts watching one top-level window (its X window id) of an X11 display for the listener.
// False when the display is not X11 or the watch could not be set up: the window then lives with
// GDK's view alone.
bool watchX11Focus(GdkDisplay* display, unsigned long window, X11FocusListener* listener);

// Ends the watch of the window (before the listener goes).
void unwatchX11Focus(unsigned long window);

// The keyboard taken for one of our windows on GDK's own connection, so its key events reach
// GDK as they do without the grab: for a window manager under which GDK never counts the window
// as focused and so never takes its own grab for the shortcut inhibition. False when another
// program holds the keyboard (or the window is gone).
bool grabX11Keyboard(GdkDisplay* display, unsigned long window);

// The running window manager's name (_NET_WM_NAME of its _NET_SUPPORTING_WM_CHECK window), or
// "" when there is none or it says none.
std::string x11WindowManagerName(GdkDisplay* display);
void ungrabX11Keyboard(GdkDisplay* display);

}  // namespace browserview
