#!/usr/bin/env python3
"""A technician's day, compressed into minutes: the program (with veskTestSessions, which tells
the size of the session table) against the development server on a virtual display of its own.

The console opens DAY_WINDOWS session windows, five open at a time: each new one replaces the
oldest. Every session page sets its title and sends a transfer (small files, and in every tenth
window a large one in 1 MiB chunks); some pages reload themselves once, some begin a second
transfer that they never finish, and in some windows the test kills the web process in the
middle of the transfer (the program reloads the page, which sends its transfer again). Before a
window is closed the test types system keys into it. It passes when the program runs to the
end, every transfer lies in its staging folder byte for byte, every key reached its page as a
down/up pair, the session table empties, the console still answers, and the program's threads
and open descriptors come back to what they were after the first window (within a few). It
prints the day's figures, among them the memory growth per opened-and-closed window, the slope
of the program's resident memory over the windows (goal in bench/README.md)."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_test  # noqa: E402
import x11  # noqa: E402
from keyboard import Keyboard, Page, focus, send  # noqa: E402
from e2e_test import (DevServer, Program, VirtualDisplay, kill_all,  # noqa: E402
                      wait_until, web_processes, window_name)

ARGS = None
RUN = "day1"
DAY_WINDOWS = int(os.environ.get("VESK_DAY_WINDOWS", "100"))
AT_ONCE = 5
# What the test types in a session window, and the calls of window.veskKey each gives.
SYSTEM_KEYS = (
    ("key alt+Tab", ["down Tab", "up Tab"]),
    ("key ctrl+Escape", ["down Escape", "up Escape"]),
    ("tap Super_L", ["down MetaLeft", "up MetaLeft"]),
    ("key alt+Escape", ["down Escape", "up Escape"]),
    ("tap Super_R", ["down MetaRight", "up MetaRight"]),
)
KEY_ROUNDS = int(os.environ.get("VESK_DAY_KEY_ROUNDS", "2"))  # SYSTEM_KEYS per window
# Keys that have not arrived this long after the last was typed count as lost.
KEY_WAIT = 15
# Threads and descriptors above their start values that still count as back ("a few").
SETTLE_SLACK = 5


# The program's line for a page that stopped responding: its message takes the focus from the
# page until the page responds again, so keys typed meanwhile are not the page's.
HANG_LINE = "Webprozess antwortet nicht"


# After every ninth window opened, the web process of an open session window is killed.
KILL_EVERY = 9
LAUNCH_TIME = 5  # seconds after a web process started before another is killed


def plan(k):
    """The page's transferPlan(k): (name, length)."""
    files = [("notiz.txt", 40 + k), ("klein/%d.bin" % k, 3000 + 17 * k)]
    files.append(("gross.bin", 4 * 1048576 + 13 * k) if k % 10 == 3 else ("mittel.bin", 200000 + k))
    return files


ROTATIONS = [bytes((x + c) & 0xFF for x in range(256)) for c in range(256)]
STEPS = bytes((7 * j) & 0xFF for j in range(256))


def content(seed, length):
    """The page's bytesOf(seed, 0, length): (seed * 131 + i * 7 + (i >> 8)) mod 256."""
    blocks = []
    for block, start in enumerate(range(0, length, 256)):
        shift = (seed * 131 + start * 7 + block) & 0xFF
        blocks.append(STEPS.translate(ROTATIONS[shift]))
    return b"".join(blocks)[:length]


# WebKit's memory-pressure monitor opens these once, some time into the process's life, and keeps
# them open for the rest of it: they are no descriptors of a window or a transfer.
PRESSURE_MONITOR_FILES = ("/proc/meminfo", "/proc/zoneinfo", "/sys/fs/cgroup/")


def monitor_file(path):
    return path.startswith(PRESSURE_MONITOR_FILES) or (
        path.startswith("/proc/") and path.endswith("/cgroup"))


def figures(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return {"threads": len(os.listdir("/proc/%d/task" % pid)),
            "descriptors": len([d for d in descriptors(pid) if not monitor_file(d)]),
            "rss_kib": rss}


def thread_names(pid):
    names = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


def descriptors(pid):
    found = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            found.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            pass
    return sorted(found)


def age(pid):
    """Seconds since the process started; 0 when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            started = int(f.read().rsplit(")", 1)[1].split()[19])
        with open("/proc/uptime") as f:
            uptime = float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0
    return uptime - started / os.sysconf("SC_CLK_TCK")


def slope(points):
    """The least-squares slope of y over x."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread


class Day(unittest.TestCase):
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

    def report(self, name):
        return self.server.report("%s-%s" % (RUN, name))

    def wait_report(self, name, accept=lambda report: True):
        return wait_until("the report " + name, lambda: (
            lambda r: [r] if r is not None and accept(r) else None)(self.report(name)))[0]

    def signal(self, name):
        self.server.put_report("%s-%s" % (RUN, name), {})

    def alive(self):
        if self.program.process.poll() is not None:
            raise AssertionError("the program ended with %d after %d windows" % (
                self.program.process.returncode, self.closed))

    def test_a_day_of_session_windows(self):
        self.program = Program(self.display, [ARGS.program, "-server",
                                              "%s/e2e/case/day/%s" % (self.server.base, RUN)])
        self.addCleanup(self.program.stop)
        pid = self.program.process.pid
        self.closed = 0
        self.typed = self.lost = 0
        self.transfers = self.bytes = 0
        self.losses = []
        self.kills = 0
        started = time.monotonic()
        with e2e_test.EndToEnd.screenshot_on_failure(self, self.program):
            self.main = self.program.window()
            self.assertEqual(self.wait_report("konsole"), {"title": {"resolved": None}})
            wait_until("an empty session table", lambda: self.sessions() == 0)
            self.console_processes = web_processes(pid)
            # The first session window starts what WebKit keeps for the process's life (its
            # memory-pressure monitor with its open files, the connections to its network
            # process): the start values are those after it.
            self.finish(*self.open(1))
            wait_until("an empty session table", lambda: self.sessions() == 0)
            start = figures(pid)
            self.start_descriptors = descriptors(pid)
            memory = []
            open_windows = []  # [k, window, load]
            for k in range(2, DAY_WINDOWS + 1):
                self.alive()
                open_windows.append(self.open(k))
                if k % KILL_EVERY == 0:
                    self.kill_one(open_windows)
                if len(open_windows) == AT_ONCE:
                    self.finish(*open_windows.pop(0))
                    memory.append((self.closed, figures(pid)["rss_kib"]))
            # Memory is sampled only while AT_ONCE - 1 windows stay open after each close.
            while open_windows:
                self.finish(*open_windows.pop(0))
            wait_until("an empty session table", lambda: self.sessions() == 0)

            # What idle transfers hold is let go at the next call after a while.
            time.sleep(11)
            self.signal("go-end")
            self.assertEqual(self.wait_report("end"), {
                "chunk": {"resolved": None}, "done": {"resolved": 1},
                "title": {"resolved": None}})
            self.assertEqual(window_name(self.display, self.main), "Feierabend")
            end = self.settle(pid, start)
            warmed = [point for point in memory if point[0] > 10]
            growth = slope(warmed) if len(warmed) > 2 else float("nan")
            sys.stderr.write(
                "\nthe day: %d session windows in %.0f s, %d transfers (%.1f MiB), "
                "%d system keys typed (%d lost), %d pages reloaded after their web process "
                "was killed, %d times a page did not respond (the message over it takes the "
                "keys)\n"
                "threads %d -> %d, descriptors %d -> %d, resident memory %d KiB -> %d KiB\n"
                "memory growth per window: %.0f KiB (goal under 100 KiB); %.0f KiB from the "
                "start to the end\n" % (
                    self.closed, time.monotonic() - started, self.transfers,
                    self.bytes / 1048576, self.typed, self.lost, self.kills,
                    self.program.log().count(HANG_LINE), start["threads"],
                    end["threads"], start["descriptors"], end["descriptors"], start["rss_kib"],
                    end["rss_kib"], growth,
                    (end["rss_kib"] - start["rss_kib"]) / (self.closed - 1)))
            self.assertEqual(self.losses, [], "system keys that never reached their page")
            self.assertGreaterEqual(self.kills, DAY_WINDOWS // KILL_EVERY // 2,
                                    "too few windows reloaded after their process was killed")
            # The console is still in front of nothing but itself: closing it ends the program.
            with x11.Display(self.display.name) as display:
                display.request_close(int(self.main))
            self.assertEqual(self.program.process.wait(timeout=e2e_test.WAIT), 0)

    def settle(self, pid, start):
        """The program's figures once its threads and descriptors are back within a few of
        their start values; fails with what they are after a minute."""
        deadline = time.monotonic() + 60
        while True:
            now = figures(pid)
            if all(now[n] <= start[n] + SETTLE_SLACK for n in ("threads", "descriptors")):
                return now
            if time.monotonic() > deadline:
                raise AssertionError("threads and descriptors not back: %s at the start, %s now"
                                     "\nthreads: %s\ndescriptors at the start: %s\nnow: %s\n"
                                     "processes: %s" % (
                                         start, now, thread_names(pid), self.start_descriptors,
                                         descriptors(pid), web_processes(pid)))
            time.sleep(0.5)

    def sessions(self):
        return (self.report("sessions") or {}).get("resolved")

    def open(self, k):
        """Opens session window k and starts its transfer: [k, window, the page's load]."""
        self.signal("open-%d" % k)
        self.assertEqual(self.wait_report("opened-%d" % k), {"resolved": None}, k)
        ready = self.wait_report("ready-%d" % k)
        self.assertEqual(ready["title"], {"resolved": None}, k)
        window = self.program.window("Tag %d" % k)
        self.signal("go-%d" % k)
        return [k, window, ready["load"]]

    def kill_one(self, open_windows):
        """Kills the web process of an open session window, as a crash would, newest process
        first. Which process is whose is not known (WebKit hands a new window a process kept
        from a closed one), so processes are killed one by one until a window's page loads
        anew; a process kept for later serves no window and is only gone. Nothing is killed while
        a web process is starting: WebKit ends the whole program when a process dies before the
        one it is launching has told its process id ("readPIDFromPeer: Unexpected short read"),
        a limit of WebKit's launcher that no host can catch."""
        candidates = web_processes(self.program.process.pid) - self.console_processes
        for process in sorted(candidates, reverse=True):
            wait_until("no web process starting", lambda: all(
                age(p) >= LAUNCH_TIME for p in web_processes(self.program.process.pid)),
                interval=0.2)
            kill_all([process])
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                for entry in open_windows:
                    ready = self.report("ready-%d" % entry[0])
                    if ready and ready["load"] != entry[2]:
                        entry[2] = ready["load"]
                        self.kills += 1
                        return
                time.sleep(0.1)

    def finish(self, k, window, load):
        """Types keys into the window, checks its transfer byte for byte and closes it."""
        self.alive()
        self.type_keys(k, window)
        # A page reloaded after its process was killed sends its transfer again, under an id of
        # its new load.
        result = self.wait_report("transfer-%d" % k, lambda r: r["load"] == load)
        self.assertEqual(result["failed"], [], k)
        self.assertEqual(result["done"], {"resolved": 3}, k)
        self.check_files(k, load)
        self.assertEqual(window_name(self.display, window), "Tag %d fertig" % k)
        with x11.Display(self.display.name) as display:
            display.request_close(int(window))
        wait_until("window %d to go" % k, lambda: window not in self.program.windows())
        self.closed += 1

    def type_keys(self, k, window):
        page = Page(self.server, "%s-keys-%d" % (RUN, k))
        focus(self.display, window, page)
        state = page.state()
        before, seen_before = len(state["calls"]), len(state["seen"])
        expected = []
        for _ in range(KEY_ROUNDS):
            for step, calls in SYSTEM_KEYS:
                send(self.display, self.keyboard, step)
                expected += calls
        self.typed += len(expected) // 2
        deadline = time.monotonic() + KEY_WAIT
        while True:
            state = page.state()
            calls = state["calls"][before:]
            if len(calls) >= len(expected) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if calls != expected:
            self.lost += max(0, len(expected) - len(calls)) // 2
            self.losses.append((k, self.closed, calls, expected))
            # At once, so a long day shows from which window on keys go missing, and whether
            # the missing keys reached the page unforwarded (its own handlers saw them) or not
            # at all.
            hangs = [line for line in self.program.log().splitlines()
                     if HANG_LINE in line and ("?k=%d\"" % k) in line]
            sys.stderr.write(
                "window %d (%d closed before it): %d of %d key events arrived: %s; the page's "
                "own handlers saw %s; lines of its page not responding: %s\n" % (
                    k, self.closed, len(calls), len(expected), calls,
                    state["seen"][seen_before:], hangs))

    def check_files(self, k, load):
        id_ = "tag-%d-%s" % (k, load)
        (folder,) = [f for f in self.program.staged() if f.endswith("-" + id_)]
        root = os.path.join(self.program.runtime, "VeskRemoteTechniker", folder)
        for f, (name, length) in enumerate(plan(k)):
            with open(os.path.join(root, name), "rb") as data:
                # Not assertEqual: a difference of megabytes would print both.
                self.assertTrue(data.read() == content(k * 10 + f, length),
                                "window %d: %s differs" % (k, name))
            self.bytes += length
        self.transfers += 1


def main():
    global ARGS
    ARGS, rest = e2e_test.parse_options(
        {"--program": "the built e2e_program_probe (the program with veskTestSessions)"})
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
