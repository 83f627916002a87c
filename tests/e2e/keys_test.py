#!/usr/bin/env python3
"""System keys end to end on Linux: a host with a registered session window and another window,
the key capture on, keys typed with xdotool into the window that has the focus. Each page
reports what its window.veskKey was called with and what its own key handlers saw; a plain "x"
typed last shows that every earlier key has been handled."""
import argparse
import ctypes
import ctypes.util
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
from e2e_test import DevServer, Program, VirtualDisplay, wait_until, xdotool  # noqa: E402

ARGS = None
SESSION_TITLE = "Vesk Sitzung Tasten"
OTHER_TITLE = "Vesk Haupt Tasten"
MARKER = ("down KeyX", "up KeyX")
SYSTEM_CODES = ("Tab", "Escape", "MetaLeft", "MetaRight")


class Keyboard:
    """Taps one key by its key code through the XTEST extension. xdotool, asked for a key that
    is itself a modifier, holds the first key of that modifier around it, so its Super_R comes
    with a Super_L."""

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
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        self._display = self._x.XOpenDisplay(display_name.encode())
        if not self._display:
            raise RuntimeError("cannot open display " + display_name)

    def tap(self, keysym):
        code = self._x.XKeysymToKeycode(self._display, self._x.XStringToKeysym(keysym.encode()))
        if code == 0:
            raise AssertionError("no key for " + keysym)
        for press in (1, 0):
            self._xtst.XTestFakeKeyEvent(self._display, code, press, 0)
            self._x.XFlush(self._display)

    def close(self):
        self._x.XCloseDisplay(self._display)


class Page:
    def __init__(self, server, key):
        self.server, self.key = server, key

    def state(self):
        return self.server.report(self.key) or {"calls": [], "seen": []}

    def markers(self, state=None):
        return (state or self.state())["seen"].count(MARKER[1])


class KeyCapture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()
        cls.server = DevServer()
        cls.keyboard = Keyboard(cls.display.name)
        base = cls.server.base + "/e2e/case/keys/run1"
        cls.host = Program(cls.display, [ARGS.key_host, base + "/session", base + "/other"])
        try:
            cls.session_window = cls.host.window(SESSION_TITLE)
            cls.other_window = cls.host.window(OTHER_TITLE)
            cls.session = Page(cls.server, "run1-session")
            cls.other = Page(cls.server, "run1-other")
            cls.server.wait_report(cls.session.key)
            cls.server.wait_report(cls.other.key)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.keyboard.close()
        cls.server.stop()
        cls.display.stop()

    def focus(self, window, page):
        """Gives the window the keyboard focus and waits until its page sees a typed key."""
        xdotool(self.display, "windowfocus", "--sync", window)
        before = page.markers()
        wait_until("the focused page to see a key", lambda: (
            xdotool(self.display, "key", "x"), page.markers() > before)[1], interval=0.5)

    def type(self, page, *steps):
        """Sends xdotool's key steps and then the marker key to the focused window; returns
        what each page got meanwhile as (calls, seen) of the focused page and the other page's
        calls."""
        other = self.other if page is self.session else self.session
        before, other_before = page.state(), other.state()
        for step in steps:
            if step.startswith("tap "):
                self.keyboard.tap(step[4:])
            else:
                xdotool(self.display, *step.split())
        xdotool(self.display, "key", "x")
        after = wait_until("the marker key", lambda: (
            lambda state: state if self.markers_after(page, state, before) else None)(page.state()))
        seen = after["seen"][len(before["seen"]):]
        self.assertEqual(seen[-2:], list(MARKER))
        return (after["calls"][len(before["calls"]):], seen[:-2],
                other.state()["calls"][len(other_before["calls"]):])

    @staticmethod
    def markers_after(page, state, before):
        return page.markers(state) > page.markers(before)

    def assert_no_system_key_seen(self, seen):
        self.assertEqual([event for event in seen if event.split()[1] in SYSTEM_CODES], [], seen)

    def test_system_keys_go_to_the_session_page_and_not_to_its_handlers(self):
        with self.screenshot_on_failure():
            self.focus(self.session_window, self.session)
            calls, seen, elsewhere = self.type(
                self.session, "key alt+Tab", "key alt+Escape", "key ctrl+Escape", "tap Super_L",
                "tap Super_R", "key alt+shift+Tab")
            self.assertEqual(calls, ["down Tab", "up Tab", "down Escape", "up Escape",
                                     "down Escape", "up Escape", "down MetaLeft", "up MetaLeft",
                                     "down MetaRight", "up MetaRight", "down Tab", "up Tab"])
            self.assert_no_system_key_seen(seen)
            # Alt and Ctrl themselves pass on to the page.
            self.assertIn("down AltLeft", seen)
            self.assertIn("down ControlLeft", seen)
            self.assertEqual(elsewhere, [])

    def test_a_key_up_follows_its_key_down_when_the_modifier_is_released_first(self):
        with self.screenshot_on_failure():
            self.focus(self.session_window, self.session)
            calls, seen, _ = self.type(
                self.session, "keydown alt", "keydown Tab", "keyup alt", "keyup Tab",
                "keydown ctrl", "keydown Escape", "keyup ctrl", "keyup Escape")
            self.assertEqual(calls, ["down Tab", "up Tab", "down Escape", "up Escape"])
            self.assert_no_system_key_seen(seen)

    def test_plain_tab_and_escape_pass_on_in_a_session_window(self):
        with self.screenshot_on_failure():
            self.focus(self.session_window, self.session)
            calls, seen, _ = self.type(self.session, "key Tab", "key Escape")
            self.assertEqual(calls, [])
            self.assertEqual(seen, ["down Tab", "up Tab", "down Escape", "up Escape"])

    def test_nothing_is_forwarded_while_another_window_is_active(self):
        with self.screenshot_on_failure():
            self.focus(self.other_window, self.other)
            calls, seen, elsewhere = self.type(
                self.other, "key alt+Tab", "key alt+Escape", "key ctrl+Escape")
            self.assertEqual(calls, [])
            self.assertEqual(elsewhere, [], "the session page got keys of another window")
            # The page of the window in front sees them as ordinary keys.
            self.assertIn("down Tab", seen)
            self.assertEqual(seen.count("down Escape"), 2)

    def screenshot_on_failure(self):
        return e2e_test.EndToEnd.screenshot_on_failure(self, self.host)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--key-host", required=True, help="the built e2e_key_host")
    parser.add_argument("--server", required=True, help="tools/devserver/server.py")
    parser.add_argument("--pages", required=True, help="the test pages")
    parser.add_argument("--artifacts", required=True, help="where screenshots of failures go")
    ARGS, rest = parser.parse_known_args()
    e2e_test.ARGS = ARGS  # the development server and the screenshots read it there
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
