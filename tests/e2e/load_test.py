#!/usr/bin/env python3
"""Five session windows at once under load, twice in one process: the program (with one test
function more, veskTestSessions, which tells the size of the session table) against the
development server on a virtual display of its own.

Each round the console opens five session windows; each session page sends its own transfer
(folders, a fixed file and a file streamed in 64 KiB chunks for as long as the round lasts,
small files) while the test moves the keyboard focus from window to window (there is no window
manager: xdotool sets the focus, as in the other tests) and types system keys into the window
in front. Then: every transfer lies in its staging folder byte for byte, each veskSaveDone
counted its entries and a second one finds the transfer gone, each page got exactly the key
calls typed while it was in front, as down/up pairs, and the console none; closing the windows
one by one empties the session table; the console's own functions still work. After the second
round the program has no more threads, file handles or browser processes than after the first.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_test  # noqa: E402
import x11  # noqa: E402
from keyboard import Keyboard, Page, focus, send  # noqa: E402
from processes import descendants  # noqa: E402
from e2e_test import (MAIN_TITLE, DevServer, Program, VirtualDisplay, test_block,  # noqa: E402
                      wait_until, window_name, xdotool)

ARGS = None
RUN = "run1"
WINDOWS = (1, 2, 3, 4, 5)
CHUNK = 64 * 1024
STREAM_MIN, STREAM_MAX = 24, 400  # as the page has them
BLOCK = test_block(CHUNK)
# What the test types in a window, and the calls of window.veskKey each gives.
SYSTEM_KEYS = (
    ("key alt+Tab", ["down Tab", "up Tab"]),
    ("key ctrl+Escape", ["down Escape", "up Escape"]),
    ("tap Super_L", ["down MetaLeft", "up MetaLeft"]),
    ("key alt+Escape", ["down Escape", "up Escape"]),
    ("tap Super_R", ["down MetaRight", "up MetaRight"]),
)
# The order in which the technician goes through the windows; 0 is the console.
VISITS = (1, 2, 3, 4, 5, 0, 3, 5, 1, 4, 2)
CLOSING = (2, 4, 1, 5, 3)
SYSTEM_CODES = ("Tab", "Escape", "MetaLeft", "MetaRight")


def chunk(seed, index, length=CHUNK):
    """The page's chunk `index` of the file with this seed."""
    turn = (seed * 7919 + index * 4099) % CHUNK
    return (BLOCK[turn:] + BLOCK[:turn])[:length]


def resources(pid):
    """Threads and open file handles of the program's process, and its browser processes."""
    return {"threads": len(os.listdir("/proc/%d/task" % pid)),
            "handles": len(os.listdir("/proc/%d/fd" % pid)),
            "processes": len(descendants(pid)) - 1}


class SessionLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()
        cls.server = DevServer()
        cls.keyboard = Keyboard(cls.display.name)
        # Each key typed must give one key-down: a repeated one would be forwarded as well.
        with x11.Display(cls.display.name) as display:
            display.auto_repeat_off()

    @classmethod
    def tearDownClass(cls):
        cls.keyboard.close()
        cls.server.stop()
        cls.display.stop()

    def key(self, name):
        return "%s-%s" % (RUN, name)

    def report(self, name):
        return self.server.wait_report(self.key(name))

    def signal(self, name):
        self.server.put_report(self.key(name), {})

    def sessions(self):
        return (self.server.report(self.key("sessions")) or {}).get("resolved")

    def test_five_session_windows_under_load_twice_in_one_process(self):
        program = Program(self.display, [ARGS.program, "-server",
                                         "%s/e2e/case/load/%s" % (self.server.base, RUN)])
        self.addCleanup(program.stop)
        with e2e_test.EndToEnd.screenshot_on_failure(self, program):
            self.main = program.window(MAIN_TITLE)
            self.console = Page(self.server, self.key("keys-konsole"))
            wait_until("the console to read the session table", lambda: self.sessions() == 0)
            settled = []
            for round_ in (1, 2):
                self.run_round(program, round_)
                settled.append(self.settle(program.process.pid, settled[0] if settled else None))
            sys.stderr.write("\nafter round 1: %s\nafter round 2: %s\n" % tuple(settled))
            with x11.Display(self.display.name) as display:
                display.request_close(int(self.main))
            self.assertEqual(program.process.wait(timeout=e2e_test.WAIT), 0)

    def run_round(self, program, round_):
        names = {n: "%d-%d" % (round_, n) for n in WINDOWS}
        self.signal("go-open-%d" % round_)
        self.assertEqual(self.report("opened-%d" % round_), [{"resolved": None}] * len(WINDOWS))
        windows = {}
        for n in WINDOWS:
            self.assertEqual(self.report("ready-" + names[n]), {"title": {"resolved": None}})
            windows[n] = program.window("Last " + names[n])
        windows[0] = self.main
        wait_until("five entries in the session table", lambda: self.sessions() == len(WINDOWS))
        pages = {n: Page(self.server, self.key("keys-" + names[n])) for n in WINDOWS}
        pages[0] = self.console
        before = {n: page.state()["calls"] for n, page in pages.items()}

        # The transfers run while the technician goes from window to window.
        self.signal("go-transfer-%d" % round_)
        expected = {n: [] for n in pages}
        for visit, n in enumerate(VISITS):
            self.focus(windows[n], pages[n])
            for step, calls in (SYSTEM_KEYS[visit % 5], SYSTEM_KEYS[(visit + 2) % 5]):
                send(self.display, self.keyboard, step)
                # The console is no session window: nothing goes to a page while it is in front.
                if n != 0:
                    expected[n] += calls
            # Every key has reached the window before the focus moves on.
            before_marker = pages[n].markers()
            self.keyboard.tap("x")
            wait_until("the marker key in window %d" % n,
                       lambda: pages[n].markers() > before_marker)
        self.signal("stop-%d" % round_)

        for n in WINDOWS:
            self.check_transfer(program, round_, n)
        for n, page in pages.items():
            wait_until("the key calls of window %d" % n,
                       lambda: len(page.state()["calls"]) >= len(before[n]) + len(expected[n]))
        # A moment for a stray call to arrive, had one gone to the wrong page.
        time.sleep(0.5)
        for n, page in pages.items():
            state = page.state()
            self.assertEqual(state["calls"][len(before[n]):], expected[n], "window %d" % n)
            if n != 0:
                self.assertEqual([e for e in state["seen"] if e.split()[1] in SYSTEM_CODES], [],
                                 "a system key reached the handlers of session page %d" % n)

        # Closing the windows one by one takes each out of the table. (A search of xdotool
        # that meets a window just going finds nothing, so the test waits for the full list.)
        open_windows = set(windows.values())
        for closed, n in enumerate(CLOSING, 1):
            with x11.Display(self.display.name) as display:
                display.request_close(int(windows[n]))
            open_windows.remove(windows[n])
            wait_until("window %d to go" % n, lambda: set(program.windows()) == open_windows)
            left = len(WINDOWS) - closed
            wait_until("%d entries in the session table" % left, lambda: self.sessions() == left)

        # The console's own functions still work, and keys in front of it stay with it.
        self.signal("go-main-%d" % round_)
        self.assertEqual(self.report("main-%d" % round_), {
            "chunk": {"resolved": None}, "done": {"resolved": 1}, "title": {"resolved": None}})
        self.assertEqual(window_name(self.display, self.main), "Haupt %d" % round_)
        (folder,) = [f for f in program.staged() if f.endswith("-%s-haupt-%d" % (RUN, round_))]
        with open(os.path.join(program.runtime, "VeskRemoteTechniker", folder, "haupt.txt"),
                  "rb") as f:
            self.assertEqual(f.read(), b"Haupt %d" % round_)
        self.focus(self.main, self.console)
        state = self.console.state()
        xdotool(self.display, "key", "alt+Tab")
        self.focus(self.main, self.console)
        after = self.console.state()
        self.assertEqual(after["calls"], state["calls"])
        self.assertEqual(after["seen"].count("down Tab"), state["seen"].count("down Tab") + 1)

    def focus(self, window, page):
        focus(self.display, window, page)

    def check_transfer(self, program, round_, n):
        name = "%d-%d" % (round_, n)
        result = self.report("transfer-" + name)
        self.assertEqual(result["failed"], [], name)
        # The folder and the n small files, counted once; the transfer is gone after that.
        self.assertEqual(result["done"], {"resolved": 1 + n}, name)
        self.assertEqual(result["again"], {"rejected": "keine Dateien empfangen"}, name)
        streamed = result["streamed"]
        self.assertGreaterEqual(streamed, STREAM_MIN, name)
        self.assertLess(streamed, STREAM_MAX, "%s: the stream ended before the round did" % name)

        (folder,) = [f for f in program.staged() if f.endswith("-%s-%s" % (RUN, name))]
        root = os.path.join(program.runtime, "VeskRemoteTechniker", folder)
        found = set()
        for parent, folders, files in os.walk(root):
            for entry in folders + files:
                found.add(os.path.relpath(os.path.join(parent, entry), root))
        sub = "ordner-%d" % n
        notes = {"notiz-%d.txt" % i: ("Notiz %d von %s äöü" % (i, name)).encode()
                 for i in range(1, n + 1)}
        self.assertEqual(found, {sub, sub + "/unter", sub + "/unter/fest.bin", sub + "/strom.bin",
                                 *notes}, name)
        for note, text in notes.items():
            with open(os.path.join(root, note), "rb") as f:
                self.assertEqual(f.read(), text, name)
        seed = round_ * 100 + n * 10
        fixed = result["fixedLength"]
        self.assert_chunks(os.path.join(root, sub, "unter", "fest.bin"), seed + 1,
                           [min(CHUNK, fixed - i) for i in range(0, fixed, CHUNK)])
        self.assert_chunks(os.path.join(root, sub, "strom.bin"), seed + 2, [CHUNK] * streamed)

    def assert_chunks(self, path, seed, lengths):
        self.assertEqual(os.path.getsize(path), sum(lengths), path)
        with open(path, "rb") as f:
            for index, length in enumerate(lengths):
                # Not assertEqual: a difference of 64 KiB would print both.
                self.assertTrue(f.read(length) == chunk(seed, index, length),
                                "%s: chunk %d differs" % (path, index))

    def settle(self, pid, baseline):
        """The program's threads, handles and browser processes once the closed windows have
        gone. After the first round: the figures once they have stayed the same for three
        seconds. After the second: waits until none is above the first round's."""
        if baseline is not None:
            return wait_until("no more threads, handles and browser processes than after the "
                              "first round (%s)" % baseline, lambda: (
                                  lambda now: now if all(now[k] <= baseline[k] for k in now)
                                  else None)(resources(pid)), timeout=60, interval=0.5)
        last, since = None, time.monotonic()
        deadline = since + 60
        while time.monotonic() < deadline:
            now = resources(pid)
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= 3:
                break
            time.sleep(0.25)
        return last


def main():
    global ARGS
    ARGS, rest = e2e_test.parse_options(
        {"--program": "the built e2e_program_probe (the program with veskTestSessions)"})
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
