#!/usr/bin/env python3
"""The order of key events end to end on Linux: bursts of chords typed as one xdotool command
into a session window whose page spends 20 to 50 ms on every key event (pages/order.html), on an
idle machine and then on a loaded one. The page must see everything in the order the keyboard
produced it, its own key events for the keys it gets and veskKey calls for the system keys, and
every event with the modifiers held at its moment; exactly, in every burst."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
from e2e_test import DevServer, Program, VirtualDisplay, wait_until, xdotool  # noqa: E402
from keyboard import Keyboard, Page, focus  # noqa: E402

ARGS = None
MARKER_UP = "page up KeyX ----"
SESSION_TITLE = "Vesk Sitzung Tasten"
# One burst: system chords with text between them, the marker key last.
BURST = ("alt+Tab", "a", "ctrl+Escape", "b", "alt+Escape", "super", "c", "alt+shift+Tab",
         "ctrl+a", "super+Tab", "x")
BURSTS_IDLE = 5
BURSTS_LOADED = 5
# The load: a fixed count of busy workers, each ended after a bounded time.
LOAD_WORKERS = 6
LOAD_SECONDS = 120

# xdotool's key names, the DOM code of the key and the modifier it is, if any.
KEYS = {"alt": ("AltLeft", "a"), "ctrl": ("ControlLeft", "c"), "shift": ("ShiftLeft", "s"),
        "super": ("MetaLeft", "m"), "Tab": ("Tab", None), "Escape": ("Escape", None)}


def key(name):
    return KEYS.get(name, ("Key" + name.upper(), None))


def forwarded(code, held):
    """Whether the key-down of `code` goes to veskKey: Tab with Alt, Escape with Alt or Ctrl,
    either Meta key."""
    return ((code == "Tab" and "a" in held) or (code == "Escape" and ("a" in held or "c" in held))
            or code in ("MetaLeft", "MetaRight"))


def expected(burst):
    """What the page must record for the burst. xdotool presses a chord's keys in order and
    releases its modifiers in reverse order before the last key; a key-up goes where its key-down
    went. A veskKey call carries the modifiers held once its event has happened (a Meta key's own
    key-down counts it). The engine's own key events carry the X11 state, from before the event
    (but Shift counts on its own key-down), and show no Super key as Meta."""
    events = []
    for chord in burst:
        names = chord.split("+")
        held = set()
        to_page = {}
        releases = list(reversed(names[:-1])) + names[-1:]
        for direction, order in (("down", names), ("up", releases)):
            for name in order:
                code, modifier = key(name)
                before = set(held)
                if modifier:
                    (held.add if direction == "down" else held.discard)(modifier)
                if direction == "down":
                    to_page[code] = not forwarded(code, held)
                    if modifier == "s":
                        before.add("s")
                if to_page[code]:
                    events.append(("page", direction, code, before - {"m"}))
                else:
                    events.append(("vesk", direction, code, set(held)))
    return ["%s %s %s %s" % (where, direction, code,
                             "".join(m if m in held else "-" for m in "acsm"))
            for where, direction, code, held in events]


class KeyOrder(unittest.TestCase):
    maxDiff = None
    QUERY = ""
    BURSTS = ((BURSTS_IDLE, "idle"), (BURSTS_LOADED, "loaded"))

    @classmethod
    def setUpClass(cls):
        if shutil.which("stress-ng") is None:
            raise AssertionError("stress-ng is missing: scripts/install-deps.sh installs it")
        cls.display = VirtualDisplay()
        cls.server = DevServer()
        cls.keyboard = Keyboard(cls.display.name)
        base = cls.server.base + "/e2e/case/order/run1"
        cls.host = Program(cls.display,
                           [ARGS.key_host, base + "/session" + cls.QUERY, base + "/other"])
        try:
            cls.window = cls.host.window(SESSION_TITLE)
            cls.page = Page(cls.server, "run1-session")
            cls.server.wait_report(cls.page.key)
            focus(cls.display, cls.window, cls.page)
            cls.settled()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.keyboard.close()
        cls.server.stop()
        cls.display.stop()

    @classmethod
    def settled(cls):
        """Waits until the page has reported everything typed so far (focusing types marker keys
        until the page sees one, so more may still come)."""
        def unchanged():
            first = cls.page.state()
            time.sleep(1)
            return first == cls.page.state()
        wait_until("the page to be quiet", unchanged)

    def burst(self):
        """Types one burst as one xdotool command and returns what the page recorded of it: the
        events after the last marker key-up before it, up to its own marker key-up."""
        before = self.page.state()
        xdotool(self.display, "key", "--delay", "0", *BURST)
        after = wait_until("the burst's marker key", lambda: (
            lambda state: state if self.page.markers(state) > self.page.markers(before)
            else None)(self.page.state()), timeout=120)
        events = after["events"][len(before["events"]):]
        return events[:events.index(MARKER_UP) + 1] if MARKER_UP in events else events

    def bursts(self, count, label):
        want = expected(BURST)
        for index in range(count):
            with self.subTest(burst=index, machine=label):
                self.assertEqual(self.burst(), want)

    def test_bursts_arrive_in_order_with_their_modifiers(self):
        with e2e_test.EndToEnd.screenshot_on_failure(self, self.host):
            for count, label in self.BURSTS:
                if label == "idle":
                    self.bursts(count, label)
                    continue
                load = subprocess.Popen(
                    ["stress-ng", "--cpu", str(LOAD_WORKERS), "--timeout", "%ds" % LOAD_SECONDS,
                     "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    self.bursts(count, label)
                finally:
                    load.terminate()
                    load.wait(timeout=30)


class KeyOrderOnAPageThatFightsBack(KeyOrder):
    """The same bursts into a page that has replaced, before its own handlers, every built-in a
    key script could use (stopping and cancelling events, the key event's code and modifiers,
    Reflect.apply, Function.prototype.call and apply): the keys must still be hidden from it and
    forwarded exactly as typed."""
    QUERY = "?fight"
    BURSTS = ((2, "idle"),)


def main():
    global ARGS
    ARGS, rest = e2e_test.parse_options({"--key-host": "the built e2e_key_host"})
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
