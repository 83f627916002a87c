"""Typing into the program's windows on the virtual display: the keyboard focus moved with
xdotool (there is no window manager), keys typed with xdotool or, for a key that is itself a
modifier, through XTEST, and the key record that the test pages keep (pages/keys.html and the
session pages of pages/load.html)."""
import ctypes
import ctypes.util

from e2e_test import wait_until, xdotool

MARKER = ("down KeyX", "up KeyX")


class Keyboard:
    """Taps one key by its key code through the XTEST extension. xdotool, asked for a key that
    is itself a modifier, holds the first key of that modifier around it, so its Super_R comes
    with a Super_L. A tap waits until the display has taken it, so a later request of another
    connection (xdotool moving the focus) cannot overtake it."""

    def __init__(self, display_name):
        self._x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        self._xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XStringToKeysym.restype = ctypes.c_ulong
        self._x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self._x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self._x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        self._display = self._x.XOpenDisplay(display_name.encode())
        if not self._display:
            raise RuntimeError("cannot open display " + display_name)

    def tap(self, keysym):
        self.keys(keysym, (1, 0))

    def keys(self, keysym, presses):
        """Presses (1) and releases (0) one key in the order given."""
        for press in presses:
            self.change(keysym, press)

    def change(self, keysym, press):
        """Presses (true) or releases the key alone."""
        code = self._x.XKeysymToKeycode(self._display, self._x.XStringToKeysym(keysym.encode()))
        if code == 0:
            raise AssertionError("no key for " + keysym)
        self._xtst.XTestFakeKeyEvent(self._display, code, 1 if press else 0, 0)
        self._x.XFlush(self._display)
        self._x.XSync(self._display, 0)

    def close(self):
        self._x.XCloseDisplay(self._display)


class Page:
    """The key record of one page: what window.veskKey got ("calls") and what the page's own
    handlers saw ("seen")."""

    def __init__(self, server, key):
        self.server, self.key = server, key

    def state(self):
        return self.server.report(self.key) or {"calls": [], "seen": []}

    def markers(self, state=None):
        return (state or self.state())["seen"].count(MARKER[1])


def focus(display, window, page):
    """Gives the window the keyboard focus and waits until its page has seen a typed key, so
    every key typed after this goes there."""
    xdotool(display, "windowfocus", "--sync", window)
    before = page.markers()
    wait_until("the focused page to see a key", lambda: (
        xdotool(display, "key", "x"), page.markers() > before)[1], interval=0.5)


def send(display, keyboard, step):
    """One step: "tap <keysym>", "press <keysym>" or "release <keysym>" through XTEST,
    anything else as xdotool's arguments."""
    if step.startswith("tap "):
        keyboard.tap(step[4:])
    elif step.startswith("press ") or step.startswith("release "):
        verb, keysym = step.split()
        keyboard.keys(keysym, (1,) if verb == "press" else (0,))
    else:
        xdotool(display, *step.split())
