#include "browserview/webkitgtk/x11_focus_linux.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>

#include <map>
#include <vector>

namespace browserview {
namespace {

struct Watched {
  X11FocusListener* listener;
  X11Focus focus = X11Focus::unknown;  // the server's last word
};

struct Connection {
  GdkDisplay* gdkDisplay = nullptr;
  Display* display = nullptr;
  Window root = 0;
  Atom activeWindowAtom = 0;
  Window activeWindow = 0;
  std::map<Window, Watched> windows;
};

// One connection for the process, opened with the first window and kept: the program's windows
// come and go, and a connection costs the server little.
Connection* connection = nullptr;
bool connectionFailed = false;

XErrorHandler previousErrorHandler = nullptr;

// Requests of our connection can name a window that has just gone (a window of another program,
// or one of ours destroyed on GDK's connection). Xlib's default answer to such an error ends the
// process; for our connection it means only that the window is gone. Errors of every other
// connection go where they went before.
int onXError(Display* display, XErrorEvent* error) {
  if (connection != nullptr && display == connection->display) return 0;
  return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
}

void setFocus(Watched& watched, X11Focus focus) {
  if (watched.focus == focus) return;
  watched.focus = focus;
  watched.listener->x11FocusChanged(focus);
}

Window readActiveWindow(Connection& c) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  if (XGetWindowProperty(c.display, c.root, c.activeWindowAtom, 0, 1, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
    active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return active;
}

// Each listener may end watches (its window closing), so the table is looked up anew.
template <class Each>
void forEachWatched(Connection& c, Each&& each) {
  std::vector<Window> ids;
  for (const auto& entry : c.windows) ids.push_back(entry.first);
  for (Window id : ids) {
    const auto found = c.windows.find(id);
    if (found != c.windows.end()) each(found->first, found->second);
  }
}

// Our own popups (menus, tooltips, drag icons) are GDK's surfaces.
bool ours(Connection& c, Window window) {
  return gdk_x11_surface_lookup_for_display(GDK_X11_DISPLAY(c.gdkDisplay), window) != nullptr;
}

// Told at once, not at the end of the batch: the window manager may give the focus back within
// the same batch, and the program that asked must still find the keyboard free.
void keyboardWantedElsewhere(Connection& c) {
  forEachWatched(c,
                 [](Window, Watched& watched) { watched.listener->x11KeyboardWantedElsewhere(); });
}

// The root window's FocusIn of a focus set to no window, to PointerRoot or to the root itself:
// no window manager does that while a window has the focus, but a screen locker whose grab
// failed does, to take the keyboard from the grabbing window (which the window manager may
// answer by focusing that window again within milliseconds). A grab's own focus events are
// another program's grab, seen as the focus leaving.
bool focusTakenFromEveryWindow(const XFocusChangeEvent& event) {
  if (event.mode == NotifyGrab || event.mode == NotifyUngrab) return false;
  return event.detail == NotifyDetailNone || event.detail == NotifyPointerRoot ||
         event.detail == NotifyInferior;
}

// What a batch of events says of each window's focus: only the last word counts. A grab on the
// focused window (our own, the X11 form of the shortcut inhibition) is reported as the focus
// leaving and coming back at once, and acting on the first half would give the grab up again.
using FocusWords = std::map<Window, X11Focus>;

void handle(Connection& c, const XEvent& event, FocusWords& focusWords) {
  switch (event.type) {
    case FocusIn:
    case FocusOut: {
      if (event.xfocus.window == c.root) {
        if (event.type == FocusIn && focusTakenFromEveryWindow(event.xfocus)) {
          keyboardWantedElsewhere(c);
        }
        return;
      }
      // Focus moving between our window and its own children is no change for the window.
      if (event.xfocus.detail == NotifyInferior) return;
      if (c.windows.count(event.xfocus.window) == 0) return;
      // Every mode counts: "while grabbed" is the focus moving under a grab of ours, "grab" and
      // "ungrab" are another client's grab taking the keyboard or giving it back.
      if (event.type == FocusOut) {
        focusWords[event.xfocus.window] = X11Focus::out;
      } else {
        focusWords[event.xfocus.window] =
            event.xfocus.detail == NotifyPointer ? X11Focus::underPointer : X11Focus::in;
      }
      return;
    }
    case PropertyNotify: {
      if (event.xproperty.window != c.root || event.xproperty.atom != c.activeWindowAtom) return;
      const Window active = readActiveWindow(c);
      if (active == c.activeWindow) return;
      c.activeWindow = active;
      // The window manager naming another window active is a loss; only the server's own focus
      // event gives the focus back, since a window named active need not have it yet.
      if (active == 0) return;
      for (const auto& entry : c.windows) {
        if (entry.first != active) focusWords[entry.first] = X11Focus::out;
      }
      return;
    }
    // A window past the window manager, made or shown by another program: a screen locker makes
    // its window, grabs and then shows it (or shows it first).
    case CreateNotify:
      if (event.xcreatewindow.override_redirect && !ours(c, event.xcreatewindow.window)) {
        keyboardWantedElsewhere(c);
      }
      return;
    case MapNotify:
      if (event.xmap.override_redirect && !ours(c, event.xmap.window)) keyboardWantedElsewhere(c);
      return;
    default:
      return;
  }
}

// Xlib may have read events into its queue while waiting for a reply, so the queue is emptied
// after each of our own requests too, not only when the socket has data.
void drain(Connection& c) {
  FocusWords focusWords;
  while (XPending(c.display) > 0) {
    XEvent event;
    XNextEvent(c.display, &event);
    handle(c, event, focusWords);
  }
  forEachWatched(c, [&](Window window, Watched& watched) {
    const auto word = focusWords.find(window);
    if (word != focusWords.end()) setFocus(watched, word->second);
  });
}

gboolean onReadable(gint, GIOCondition condition, gpointer) {
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) return G_SOURCE_REMOVE;
  if (connection != nullptr) drain(*connection);
  return G_SOURCE_CONTINUE;
}

Connection* open(GdkDisplay* gdkDisplay) {
  if (connection != nullptr) return connection->gdkDisplay == gdkDisplay ? connection : nullptr;
  if (connectionFailed) return nullptr;
  Display* gdkX = gdk_x11_display_get_xdisplay(GDK_X11_DISPLAY(gdkDisplay));
  Display* display = XOpenDisplay(DisplayString(gdkX));
  if (display == nullptr) {
    connectionFailed = true;
    return nullptr;
  }
  auto* c = new Connection;
  c->gdkDisplay = gdkDisplay;
  c->display = display;
  c->root = DefaultRootWindow(display);
  c->activeWindowAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  connection = c;
  previousErrorHandler = XSetErrorHandler(onXError);
  // Root: the window manager's active window, windows made or mapped past the window manager,
  // and the focus taken to no window or to the root.
  XSelectInput(display, c->root, PropertyChangeMask | SubstructureNotifyMask | FocusChangeMask);
  c->activeWindow = readActiveWindow(*c);
  g_unix_fd_add(ConnectionNumber(display), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                onReadable, nullptr);
  return c;
}

}  // namespace

bool watchX11Focus(GdkDisplay* display, unsigned long window, X11FocusListener* listener) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || window == 0) return false;
  Connection* c = open(display);
  if (c == nullptr) return false;
  // GDK's connection may not have sent the window's creation yet; until the server has it, our
  // selection on the window would fail.
  XSync(gdk_x11_display_get_xdisplay(GDK_X11_DISPLAY(display)), False);
  c->windows.insert_or_assign(window, Watched{listener});
  XSelectInput(c->display, window, FocusChangeMask);
  // The focus it may have already: events tell only of changes from now on.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(c->display, &focus, &revert);
  drain(*c);
  if (focus == window) {
    const auto found = c->windows.find(window);
    if (found != c->windows.end() && found->second.focus == X11Focus::unknown) {
      setFocus(found->second, X11Focus::in);
    }
  }
  return true;
}

bool grabX11Keyboard(GdkDisplay* display, unsigned long window) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display) || window == 0) return false;
  Display* x = gdk_x11_display_get_xdisplay(GDK_X11_DISPLAY(display));
  gdk_x11_display_error_trap_push(display);
  // Our own windows get their events as without the grab. The current time: a window manager's
  // grab and ungrab of a moment ago must not make ours count as stale.
  const int status = XGrabKeyboard(x, window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  return !failed && status == GrabSuccess;
}

void ungrabX11Keyboard(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = gdk_x11_display_get_xdisplay(GDK_X11_DISPLAY(display));
  XUngrabKeyboard(x, CurrentTime);
  XFlush(x);
}

namespace {

// One property of a window: at most `longs` 32-bit units (or bytes' worth), or nothing.
std::string readProperty(Display* x, Window window, Atom property, Atom type, long longs) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(x, window, property, 0, longs, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      actual == type && data != nullptr) {
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    value.assign(reinterpret_cast<const char*>(data), count * unit);
  }
  if (data != nullptr) XFree(data);
  return value;
}

}  // namespace

std::string x11WindowManagerName(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::string();
  Display* x = gdk_x11_display_get_xdisplay(GDK_X11_DISPLAY(display));
  gdk_x11_display_error_trap_push(display);
  const std::string check = readProperty(
      x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 1);
  std::string name;
  if (check.size() == sizeof(long)) {
    Window wm = 0;
    wm = static_cast<Window>(*reinterpret_cast<const unsigned long*>(check.data()));
    // A name is short; more than this is no window manager's.
    name = readProperty(x, wm, XInternAtom(x, "_NET_WM_NAME", False),
                        XInternAtom(x, "UTF8_STRING", False), 64);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return name;
}

void unwatchX11Focus(unsigned long window) {
  // No request: the window goes with its selections, and it may be gone already.
  if (connection != nullptr) connection->windows.erase(window);
}

}  // namespace browserview
