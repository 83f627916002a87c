#!/usr/bin/env python3
"""The Linux program end to end: a virtual display of its own, the development server, and the
built program (or the small test host over the same browser view) with a temporary settings
root. Test pages report what they saw to the server over HTTP; window titles and sizes come from
xdotool; a screenshot of the display is kept when a test fails."""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import x11  # noqa: E402
from processes import descendants  # noqa: E402
import services  # noqa: E402
from services import start_display  # noqa: E402

ARGS = None
SCREEN = (1920, 1080)
MAIN_TITLE = "Vesk Viruve Techniker"
MAIN_SIZE = (1280, 860)
# Generous: the first start of WebKit's processes on a loaded machine is slow. These are limits
# for waiting, never a measure of speed.
WAIT = 90


def wait_until(what, probe, timeout=WAIT, interval=0.1):
    return services.wait_until(what, probe, timeout, interval)


class VirtualDisplay:
    def __init__(self):
        self.process, self.name = start_display(*SCREEN)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class DevServer:
    """The development server; a second one (another port) is a site of another origin."""

    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, ARGS.server, "--port", "0", "--pages", ARGS.pages],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.base = self.process.stdout.readline().strip()
        if not self.base.startswith("http://127.0.0.1:"):
            raise RuntimeError("the development server did not start: %r" % self.base)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()

    def report(self, key):
        try:
            with urllib.request.urlopen(self.base + "/e2e/report/" + key, timeout=10) as answer:
                return json.loads(answer.read())
        except urllib.error.HTTPError as error:
            if error.code == 404:
                return None
            raise

    def wait_report(self, key):
        # Wrapped, so an empty report ({}) counts as there.
        found = wait_until("the page's report " + key,
                           lambda: (lambda report: report is not None and [report])(self.report(key)))
        return found[0]

    def put_report(self, key, value):
        request = urllib.request.Request(self.base + "/e2e/report/" + key, method="POST",
                                         data=json.dumps(value).encode())
        urllib.request.urlopen(request, timeout=10).close()

    def requests(self):
        with urllib.request.urlopen(self.base + "/e2e/requests", timeout=10) as answer:
            return json.loads(answer.read())


class Program:
    """One run of a program on the virtual display with a settings root of its own."""

    def __init__(self, display, command, extra_env=None, origins=None, prepare=None):
        """extra_env gives variables for the program's environment (a None value removes one),
        as a dict or as a function of the run's root; prepare(root) runs before the start."""
        self.root = tempfile.mkdtemp(prefix="vesk-e2e-")
        if origins is not None:
            # Other origins the windows may show; -server stores its address beside them.
            settings = os.path.join(self.root, "VeskRemote", "Techniker")
            os.makedirs(settings, mode=0o700)
            with open(os.path.join(settings, "config.json"), "w") as f:
                json.dump({"origins": origins}, f)
        if prepare is not None:
            prepare(self.root)
        self.display = display
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        # Received files are staged under the runtime folder: one of this run's own.
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime, 0o700)
        env.update({"DISPLAY": display.name, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                    "LOCALAPPDATA": self.root, "XDG_RUNTIME_DIR": self.runtime})
        extra = extra_env(self.root) if callable(extra_env) else (extra_env or {})
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    def window(self, title=None):
        """The program's visible top-level window of that exact title, or its only one."""
        criteria = ["--name", "^%s$" % re.escape(title)] if title is not None else []

        def find():
            if self.process.poll() is not None:
                raise AssertionError("the program ended with %d before its window showed"
                                     % self.process.returncode)
            found = xdotool(self.display, "search", "--all", "--onlyvisible",
                            "--pid", str(self.process.pid), *criteria, check=False).split()
            if title is None and len(found) > 1:
                raise AssertionError("more than one window: %s" % found)
            return found[0] if found else None
        return wait_until("a window named %r" % title, find)

    def windows(self):
        """The program's visible top-level windows."""
        return xdotool(self.display, "search", "--all", "--onlyvisible", "--pid",
                       str(self.process.pid), check=False).split()

    def log(self):
        path = os.path.join(self.root, "VeskRemote", "Techniker", "techniker.log")
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")

    def staged(self):
        """The names of the staging folders, one per transfer that stored something."""
        root = os.path.join(self.runtime, "VeskRemoteTechniker")
        return sorted(os.listdir(root)) if os.path.isdir(root) else []

    def errors(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        self.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)


def xdotool(display, *args, check=True):
    env = dict(os.environ, DISPLAY=display.name)
    done = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=60)
    if check and done.returncode != 0:
        raise AssertionError("xdotool %s: %s" % (" ".join(args), done.stderr.strip()))
    return done.stdout.strip()


def window_name(display, window):
    return xdotool(display, "getwindowname", window)


def pasted(display, target):
    """What another program gets from the clipboard for the target, as xclip reads it."""
    env = dict(os.environ, DISPLAY=display.name)
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target], env=env,
                          capture_output=True, timeout=60)
    return done.stdout.decode(errors="replace")


def file_uris(display):
    uris = [line for line in pasted(display, "text/uri-list").split("\r\n") if line]
    return [urllib.parse.unquote(uri[len("file://"):]) for uri in uris]


def test_block(length):
    """The pages' pseudo-random block: x = x * 1103515245 + 12345 (mod 2^31), bits 16-23."""
    data = bytearray(length)
    x = 1
    for i in range(length):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        data[i] = (x >> 16) & 0xFF
    return bytes(data)


def web_processes(pid):
    """The pids of WebKit's web processes among the descendants of the process."""
    found = set()
    for child in descendants(pid)[1:]:
        try:
            with open("/proc/%d/comm" % child) as f:
                name = f.read().strip()
        except OSError:
            continue
        if name.startswith("WebKitWebProces"):
            found.add(child)
    return found


def started_at(pid):
    """When the process started, in clock ticks since boot."""
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def web_processes_when(pid, count):
    """The web processes of the program once there are exactly `count` of them and a second
    later still the same (a spare session window's is made in the background)."""
    def settled():
        found = web_processes(pid)
        if len(found) != count:
            return None
        time.sleep(1)
        return found if web_processes(pid) == found else None
    return wait_until("%d web processes" % count, settled)


def kill_all(pids):
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, 9)


def window_geometry(display, window):
    """(x, y, width, height) of the window."""
    out = xdotool(display, "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


class EndToEnd(unittest.TestCase):
    runs = 0

    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()
        cls.server = DevServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.display.stop()

    def case(self, name):
        """The address of a test page for a run of its own, and the run's report key prefix."""
        EndToEnd.runs += 1
        run = "run%d" % EndToEnd.runs
        return "%s/e2e/case/%s/%s" % (self.server.base, name, run), run + "-"

    def start(self, command, extra_env=None, origins=None):
        program = Program(self.display, command, extra_env, origins)
        self.addCleanup(program.stop)
        return program

    def start_program(self, server, origins=None):
        return self.start([ARGS.program, "-server", server], origins=origins)

    def start_view_host(self, address, data_folder=None):
        return self.start([ARGS.view_host, address] + ([data_folder] if data_folder else []))

    @contextlib.contextmanager
    def screenshot_on_failure(self, program=None):
        try:
            yield
        except unittest.SkipTest:
            raise
        except BaseException:
            os.makedirs(ARGS.artifacts, exist_ok=True)
            path = os.path.join(ARGS.artifacts, self.id().rsplit(".", 1)[-1] + ".png")
            try:
                with x11.Display(self.display.name) as display:
                    display.screenshot(path)
                sys.stderr.write("\nscreenshot kept: %s\n" % path)
            except Exception as error:  # the failure itself matters more
                sys.stderr.write("\nno screenshot: %s\n" % error)
            if program is not None:
                sys.stderr.write("program's standard error:\n%s\n" % program.errors())
            with contextlib.suppress(Exception):
                sys.stderr.write("last requests: %s\n" % self.server.requests()[-12:])
            raise

    def test_main_window_opens_on_konsole_with_title_size_and_centred(self):
        program = self.start_program(self.server.base)
        with self.screenshot_on_failure(program):
            window = program.window(MAIN_TITLE)
            wait_until("the console page to be asked for", lambda: "/konsole" in self.server.requests())
            x, y, width, height = window_geometry(self.display, window)
            self.assertEqual((width, height), MAIN_SIZE)
            # No window manager here, so the program's own placement is what shows.
            self.assertEqual((x, y), ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2))
            self.assertEqual(window_name(self.display, window), MAIN_TITLE)

    def test_pages_see_the_program_version_before_their_own_scripts(self):
        address, key = self.case("version")
        program = self.start_program(address)
        with self.screenshot_on_failure(program):
            report = self.server.wait_report(key + "version")
            self.assertEqual(report["path"], address[len(self.server.base):] + "/konsole")
            self.assertTrue(report["defined"], "window.veskApp is not set before the page's scripts")
            self.assertEqual((report["type"], report["version"]), ("string", ARGS.version))

    def test_a_stale_bus_address_does_not_end_the_program(self):
        """A session bus address left from a session that ended (its runtime folder gone), and
        an accessibility bus address likewise: the engine's sandbox would end the program at its
        first page; the program drops them, says so once each, and starts as without a bus."""
        address, key = self.case("version")
        gone = os.path.join(tempfile.mkdtemp(prefix="vesk-gone-"), "user", "4242")
        program = self.start([ARGS.program, "-server", address], {
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=%s/bus,guid=0123456789abcdef" % gone,
            "AT_SPI_BUS_ADDRESS": "unix:path=%s/at-spi/bus_0" % gone})
        with self.screenshot_on_failure(program):
            self.server.wait_report(key + "version")
            self.assertIsNone(program.process.poll(), "the program ended")
            said = program.errors() + program.log()
            for variable, socket in (("DBUS_SESSION_BUS_ADDRESS", gone + "/bus"),
                                     ("AT_SPI_BUS_ADDRESS", gone + "/at-spi/bus_0")):
                self.assertEqual(said.count("%s übergangen: kein Socket unter %s"
                                            % (variable, socket)), 1, said)

    def test_closing_the_main_window_ends_the_program_with_exit_code_0(self):
        program = self.start_program(self.server.base)
        with self.screenshot_on_failure(program):
            window = int(program.window(MAIN_TITLE))
            with x11.Display(self.display.name) as display:
                display.request_close(window)
            self.assertEqual(program.process.wait(timeout=WAIT), 0)

    def test_page_calls_resolve_and_reject_as_the_protocol_says(self):
        address, key = self.case("binding")
        host = self.start_view_host(address + "/page")
        with self.screenshot_on_failure(host):
            report = self.server.wait_report(key + "binding")
            self.assertNotIn("error", report)
            self.assertEqual(report["startup"], {"readyState": "loading", "scriptsBefore": 0},
                             "the start-up script runs at document start")
            mismatch = {"rejected": "function arguments mismatch"}
            expected = [
                {"resolved": "grüß \"dich\" \\ \u2028"},
                mismatch,
                mismatch,
                {"rejected": "json: cannot unmarshal number into argument 1 of type string"},
                {"resolved": ""},
                {"resolved": ""},
                {"rejected": "Testfehler äöü \"zitiert\""},
                {"resolved": False},
                {"rejected": "json: cannot unmarshal string into argument 1 of type bool"},
                {"resolved": True},
                {"resolved": True},
            ]
            self.assertEqual(len(report["results"]), len(expected))
            for index, (got, want) in enumerate(zip(report["results"], expected)):
                self.assertEqual(got, want, "call %d" % index)
            self.assertEqual(report["recorded"], {"resolved": ",".join(str(i) for i in range(40))},
                             "calls run in the order the page made them")
            self.assertEqual(report["posted"], {"resolved": ",".join(str(i) for i in range(20))},
                             "tasks posted from another thread run in order")
            self.assertEqual(report["after"], {"resolved": "danach"})
            self.assertEqual(report["handlerInPage"], "undefined")
            # Messages the host does not take, one line: at most one per document.
            errors = host.errors()
            self.assertEqual(len(re.findall(r"invalid RPC message: ", errors)), 1, errors)

    def test_title_set_from_a_page_call_and_eval(self):
        address, key = self.case("binding")
        host = self.start_view_host(address + "/page")
        with self.screenshot_on_failure(host):
            # Found by its process alone: the page may have renamed it already.
            window = host.window()
            # The view's native window is the X window the title is read from.
            self.assertEqual(self.server.wait_report(key + "title-1"),
                             {"window": {"resolved": int(window)}})
            # The title was set before the call's promise resolved.
            self.assertEqual(window_name(self.display, window), "Titel aus der Seite – ä")
            self.server.put_report(key + "go-title-2", {})
            self.server.wait_report(key + "title-2")
            self.assertEqual(window_name(self.display, window), "", "a title holding NUL is empty")
            self.server.put_report(key + "go-eval", {})
            self.assertEqual(self.server.wait_report(key + "eval"),
                             {"location": address[len(self.server.base):] + "/page"})

    def test_a_frame_of_another_origin_reaches_no_bound_function(self):
        address, key = self.case("frames")
        host = self.start_view_host(address + "/top")
        with self.screenshot_on_failure(host):
            child = self.server.wait_report(key + "child")
            self.assertEqual(child["ownFunction"], "undefined", "binding scripts go to the top only")
            self.assertEqual((child["topFunction"], child["topPost"]), ("blocked", "blocked"))
            top = self.server.wait_report(key + "top")
            # Had the frame's message been taken, its record would come first.
            self.assertEqual(top, {"recorded": "oben"})
            # The host's message handler lives in a script world of its own, in no page's.
            self.assertEqual(child["handlerPost"], "blocked")

    def test_windows_of_other_threads_share_cookies_and_storage_and_close_alone(self):
        address, key = self.case("shared")
        data = tempfile.mkdtemp(prefix="vesk-e2e-data-")
        self.addCleanup(shutil.rmtree, data, True)
        host = self.start_view_host(address + "/first", data)
        with self.screenshot_on_failure(host):
            self.assertEqual(self.server.wait_report(key + "first"), {"owner": True})
            second = self.server.wait_report(key + "second")
            self.assertEqual(second, {
                "stored": "gespeichert-" + key[:-1],
                "cookie": "vesk=keks-" + key[:-1],
                "owner": True,  # the second window's calls run on its own thread
                "echo": "zweites Fenster",
            })
            # Closing the second window leaves the first one and the process running.
            window = int(host.window("Vesk Zweitfenster"))
            with x11.Display(self.display.name) as display:
                display.request_close(window)
            wait_until("the second window to go", lambda: not xdotool(
                self.display, "search", "--onlyvisible", "--name", "^Vesk Zweitfenster$", check=False))
            first = int(host.window("Vesk Testfenster"))
            self.assertIsNone(host.process.poll())
            with x11.Display(self.display.name) as display:
                display.request_close(first)
            self.assertEqual(host.process.wait(timeout=WAIT), 0)

    def test_page_functions_session_windows_transfers_and_titles_in_the_program(self):
        address, key = self.case("bridge")
        program = self.start_program(address)
        with self.screenshot_on_failure(program):
            main = program.window(MAIN_TITLE)
            report = self.server.wait_report(key + "functions")
            invalid = {"rejected": "ungültige Adresse"}
            mismatch = {"rejected": "function arguments mismatch"}
            empty = {"rejected": "keine Dateien empfangen"}
            self.assertEqual(report["version"], ARGS.version)
            self.assertEqual(report["open"], [{"resolved": None}] * 2)
            self.assertEqual(report["refused"], [invalid] * 7)
            self.assertEqual(report["openNumber"],
                             {"rejected": "json: cannot unmarshal number into argument 1 of type string"})
            self.assertEqual(report["openNoArgument"], mismatch)
            self.assertEqual(report["titleNoArgument"], mismatch)
            self.assertEqual(report["titleNumber"],
                             {"rejected": "json: cannot unmarshal number into argument 1 of type string"})
            self.assertEqual(report["threeArguments"], mismatch)
            self.assertEqual(report["dirAsText"],
                             {"rejected": "json: cannot unmarshal string into argument 4 of type bool"})
            self.assertEqual(report["dirAsTextDone"], empty, "nothing was stored")
            self.assertEqual(report["badName"], {"rejected": 'ungültiger Dateiname "../a.txt"'})
            self.assertEqual(report["dirUndefined"], {"resolved": None})
            self.assertEqual(report["dirUndefinedDone"], {"resolved": 1})
            self.assertEqual(report["doneUnknown"], empty)
            self.assertEqual(report["pair"], [{"resolved": None}] * 4)
            self.assertEqual(report["pairDone"], {"resolved": 2})
            self.assertEqual(report["pairDoneAgain"], empty)

            # The folder and the file on the clipboard, in name order, as stored.
            folder, file = file_uris(self.display)
            self.assertEqual((os.path.basename(folder), os.path.basename(file)),
                             ("a-ordner", "b-datei.txt"))
            self.assertEqual(os.path.dirname(folder), os.path.dirname(file))
            with open(file, "rb") as f:
                self.assertEqual(f.read(), "Inhalt äöü\nzweiter Teil".encode())
            with open(os.path.join(folder, "innen.txt"), "rb") as f:
                self.assertEqual(f.read(), b"innen")
            self.assertFalse([name for name in program.staged() if name.endswith(("-T-text", "-T-args"))])

            # Session windows: two opened by the console (one on the bare prefix), one by a
            # session page; each with its own title, each page with the same functions.
            sessions = {n: self.server.wait_report(key + "session-" + n) for n in ("1", "2", "leer")}
            for n, seen in sessions.items():
                self.assertEqual(seen["version"], ARGS.version, n)
                self.assertEqual(seen["functions"], ["function"] * 4, n)
                self.assertEqual(seen["title"], {"resolved": None}, n)
            self.assertEqual(sessions["1"]["open"], {"resolved": None})
            titles = ["Sitzung 1 – ä", "Sitzung 2 – ä", "Sitzung ohne Abfrage"]
            windows = {title: program.window(title) for title in titles}
            for window in windows.values():
                _, _, width, height = window_geometry(self.display, window)
                self.assertEqual((width, height), (1400, 900))
            self.assertEqual(window_name(self.display, main), MAIN_TITLE)
            self.assertEqual(len(set(program.windows())), 4, "refused addresses open no window")

            # Closing one session window leaves the others.
            with x11.Display(self.display.name) as display:
                display.request_close(int(windows["Sitzung 2 – ä"]))
            wait_until("the session window to go", lambda: len(program.windows()) == 3)
            self.assertEqual(sorted(window_name(self.display, w) for w in program.windows()),
                             sorted([MAIN_TITLE, "Sitzung 1 – ä", "Sitzung ohne Abfrage"]))

            # 50 MiB in 1 MiB chunks arrive byte for byte.
            self.server.put_report(key + "go-large", {})
            large = self.server.wait_report(key + "large")
            self.assertEqual(large, {"failed": [], "done": {"resolved": 1}})
            (path,) = file_uris(self.display)
            block = test_block(1 << 20)
            with open(path, "rb") as f:
                for i in range(50):
                    turn = (i * 4099) % (1 << 20)
                    self.assertTrue(f.read(1 << 20) == block[turn:] + block[:turn], "chunk %d" % i)
                self.assertEqual(f.read(1), b"", "nothing after the last chunk")

            self.server.put_report(key + "go-title", {})
            self.assertEqual(self.server.wait_report(key + "title-empty"), {"resolved": None})
            self.assertEqual(window_name(self.display, main), "")
            # A 17 MiB title is cut to its first 1,024 characters; the program goes on.
            self.server.put_report(key + "go-long-title", {})
            self.assertEqual(self.server.wait_report(key + "title"),
                             {"long": {"resolved": None}, "after": empty})
            self.assertEqual(window_name(self.display, main), "x" * 1024)

            # Closing the main window ends the program while session windows are open.
            with x11.Display(self.display.name) as display:
                display.request_close(int(main))
            self.assertEqual(program.process.wait(timeout=WAIT), 0)

    def test_a_finished_ids_next_transfer_in_the_same_second_gets_a_folder_of_its_own(self):
        address, key = self.case("repeat")
        program = self.start_program(address)
        with self.screenshot_on_failure(program):
            program.window(MAIN_TITLE)
            rounds = self.server.wait_report(key + "repeat")
            stored = {"resolved": None}
            for seen in rounds:
                self.assertEqual(seen["first"], [stored, stored], seen["id"])
                self.assertEqual(seen["firstDone"], {"resolved": 2}, seen["id"])
                self.assertEqual(seen["second"], [stored, stored], seen["id"])
                self.assertEqual(seen["secondDone"], {"resolved": 1}, seen["id"])
            last = rounds[-1]
            self.assertTrue(last["sameSecond"], "no round's transfers fitted in one second")
            # The clipboard names the second transfer's file alone, byte for byte as sent.
            (file,) = file_uris(self.display)
            self.assertEqual(os.path.basename(file), "a.txt")
            with open(file, "rb") as f:
                self.assertEqual(f.read(), b"two\x00\xff")
            # Both folders bear the same second; the second transfer's has the twin number.
            own = re.compile(r"^(\d{8}-\d{6})(~2)?-%s$" % re.escape(last["id"]))
            folders = [name for name in program.staged() if own.match(name)]
            self.assertEqual(len(folders), 2, program.staged())
            first, second = folders
            self.assertEqual(second, own.match(first).group(1) + "~2-" + last["id"])
            self.assertEqual(os.path.basename(os.path.dirname(file)), second)
            root = os.path.join(program.runtime, "VeskRemoteTechniker")
            self.assertEqual(os.listdir(os.path.join(root, second)), ["a.txt"])
            # The first transfer's files are as it sent them.
            self.assertEqual(sorted(os.listdir(os.path.join(root, first))), ["a.txt", "nur-erste.txt"])
            for name, content in (("a.txt", b"one"), ("nur-erste.txt", b"erste")):
                with open(os.path.join(root, first, name), "rb") as f:
                    self.assertEqual(f.read(), content, name)

    def test_pages_of_another_origin_get_nothing_through(self):
        other = DevServer()
        self.addCleanup(other.stop)
        address, key = self.case("foreign")
        self.server.put_report(key + "second", {"base": other.base})
        # The other origin is one the operator listed: shown in the window, trusted never.
        program = self.start_program(address, [other.base])
        with self.screenshot_on_failure(program):
            main = program.window(MAIN_TITLE)
            refused = {"rejected": "Aufruf von dieser Seite nicht erlaubt"}
            empty = {"rejected": "keine Dateien empfangen"}
            konsole = self.server.wait_report(key + "konsole")
            # A frame of another origin gets no functions and cannot use the top document's.
            self.assertEqual(konsole["ownFunction"], "undefined")
            self.assertEqual((konsole["topFunction"], konsole["topPost"]), ("blocked", "blocked"))
            self.assertEqual(konsole["frameDone"], empty)
            # A top-level page of another origin sees the functions, and every call is refused.
            self.assertEqual(other.wait_report(key + "fremd"),
                             {"open": refused, "title": refused, "chunk": refused, "done": refused})
            # It went back to the console calling all the while: nothing got through, and the
            # console's own calls work.
            self.assertEqual(self.server.wait_report(key + "zurueck"), {
                "top": empty, "nav": empty, "own": {"resolved": None}, "ownDone": {"resolved": 1}})
            self.assertEqual([name for name in program.staged() if not name.endswith("-F-own")], [])
            self.assertEqual(window_name(self.display, main), MAIN_TITLE)
            self.assertEqual(program.windows(), [main], "no session window opened")
            self.assertFalse([r for r in self.server.requests() if "fremd=1" in r])
            # One line for the foreign document however often it called.
            log = program.log()
            self.assertEqual(log.count("Aufruf von dieser Seite nicht erlaubt"), 1, log)
            self.assertIn('Aufruf von dieser Seite nicht erlaubt: "%s"' % other.base, log)
            self.assertLessEqual(log.count("invalid RPC message"), 1, log)

    def test_a_reload_with_calls_in_flight_gives_the_new_page_no_stale_answer(self):
        address, key = self.case("reload")
        program = self.start_program(address)
        with self.screenshot_on_failure(program):
            report = self.server.wait_report(key + "reload")
            # The first document's calls ran and succeeded, after the reload...
            self.assertEqual(report["old"], {"resolved": 1})
            # ...and their answers, under the same call ids, reached none of the new calls...
            self.assertEqual(report["results"], [{"rejected": "keine Dateien empfangen"}] * 6)
            # ...nor the new document at all: it was sent only answers to its own calls.
            self.assertEqual(report["documents"], 1)

    def test_a_page_of_another_origin_that_fights_back_gets_nothing_through(self):
        other = DevServer()
        self.addCleanup(other.stop)
        address, key = self.case("fightback")
        self.server.put_report(key + "second", {"base": other.base})
        # The other origin is one the operator listed: shown in the window, trusted never.
        program = self.start_program(address, [other.base])
        with self.screenshot_on_failure(program):
            main = program.window(MAIN_TITLE)
            refused = {"rejected": "Aufruf von dieser Seite nicht erlaubt"}
            fremd = other.wait_report(key + "fremd")
            # Back in the console: no transfer of the foreign pages exists, the console's own
            # calls work, and nothing else happened.
            self.assertEqual(self.server.wait_report(key + "zurueck"),
                             {"done": {}, "own": {"resolved": None}})
            self.assertEqual([name for name in program.staged()
                              if not name.endswith(("-F-own", "-F-slow"))], [])
            self.assertEqual(window_name(self.display, main), MAIN_TITLE)
            self.assertEqual(program.windows(), [main], "no session window opened")
            self.assertFalse([r for r in self.server.requests() if "fremd=1" in r])
            # The page functions, made again among the replaced built-ins, are all refused, and
            # no message handler of the host's is in reach, neither in the top page nor in a
            # frame given everything the top page kept.
            top = fremd["top"]
            self.assertEqual({name: top[name] for name in
                              ("veskOpenSession", "veskSetTitle", "veskSaveChunk", "veskSaveDone")},
                             {"veskOpenSession": refused, "veskSetTitle": refused,
                              "veskSaveChunk": refused, "veskSaveDone": refused})
            self.assertGreater(top["kept"], 0, "the replaced built-ins saw the host's scripts")
            for where in ("own", "viaTop", "kept"):
                self.assertEqual(fremd["frame"][where]["handlersFound"], 0, where)
            self.assertEqual(top["handlersFound"], 0)
            self.assertEqual(fremd["frame"]["own"]["veskSaveChunk"], "missing")
            self.assertEqual(fremd["frame"]["viaTop"]["veskSaveChunk"], refused)
            # The console's calls still running when it left were answered to nobody there.
            self.assertEqual(fremd["answeredFor"], 1, "only the foreign page's own answers")
            log = program.log()
            self.assertEqual(log.count("Aufruf von dieser Seite nicht erlaubt"), 1, log)

    def test_a_sandboxed_page_of_the_server_is_refused(self):
        address, key = self.case("sandboxed")
        program = self.start_program(address)
        with self.screenshot_on_failure(program):
            main = program.window(MAIN_TITLE)
            refused = {"rejected": "Aufruf von dieser Seite nicht erlaubt"}
            self.assertEqual(self.server.wait_report(key + "sandboxed"), {
                "origin": "null", "open": refused, "title": refused, "chunk": refused,
                "done": refused})
            self.assertEqual(program.staged(), [])
            self.assertEqual(window_name(self.display, main), MAIN_TITLE)
            self.assertEqual(program.windows(), [main])
            self.assertIn('Aufruf von dieser Seite nicht erlaubt: ""', program.log())

    def test_a_crashed_page_comes_back_and_a_second_crash_shows_the_message(self):
        address, key = self.case("crash")
        program = self.start_program(address)
        with self.screenshot_on_failure(program):
            main = program.window(MAIN_TITLE)
            working = {"version": ARGS.version, "done": {"rejected": "keine Dateien empfangen"}}
            self.assertEqual(self.server.wait_report(key + "konsole"), working)

            def fresh_report(name):
                """Marks the page's report as old; the next load writes a new one."""
                self.server.put_report(key + name, {"old": True})
                return lambda: (lambda r: r if r and r != {"old": True} else None)(
                    self.server.report(key + name))

            # The console's page and the spare session window made ahead: both go.
            main_processes = web_processes_when(program.process.pid, 2)
            reloaded = fresh_report("konsole")
            kill_all(main_processes)
            # Reloaded with its start-up scripts and page functions.
            self.assertEqual(wait_until("the console to load again", reloaded), working)
            line = 'Seite abgestürzt, wird neu geladen: "%s/konsole"' % address
            self.assertEqual(program.log().count(line), 1, program.log())

            # Again soon, well within 10 s of the reload: no reload but the message. The spare
            # went unnoticed both times: made anew, not reloaded, nothing logged.
            again = fresh_report("konsole")
            kill_all(web_processes_when(program.process.pid, 2))
            wait_until("the message", lambda: "wieder gleich nach dem Neuladen" in program.log())
            self.assertEqual(program.log().count("Seite abgestürzt"), 1, "no second reload")
            self.assertNotIn("about:blank", program.log())
            # While the message shows, the console has no web process: the one left is the new
            # spare's.
            spare_processes = web_processes_when(program.process.pid, 1)
            self.assertEqual(self.server.report(key + "konsole"), {"old": True})
            # A click on "Neu laden", which sits just below the middle of the window, under the
            # text; the page loads again.
            x, y, width, height = window_geometry(self.display, main)
            xdotool(self.display, "mousemove", str(x + width // 2), str(y + height // 2 + 18),
                    "click", "1")
            self.assertEqual(wait_until("the console after Neu laden", again), working)
            self.assertEqual(window_name(self.display, main), MAIN_TITLE)

            # A session window's crash: it reloads, the console keeps its page and its process.
            main_processes = web_processes_when(program.process.pid, 2) - spare_processes
            self.server.put_report(key + "go-session", {})
            self.assertEqual(self.server.wait_report(key + "session"), working)
            (session,) = wait_until("the session window", lambda: [
                w for w in program.windows() if w != main])
            # The session page is in the spare's process, made before it was asked for; then a
            # new spare follows.
            session_processes = spare_processes
            self.assertTrue(session_processes <= web_processes(program.process.pid))
            web_processes_when(program.process.pid, 3)
            untouched = fresh_report("konsole")
            reloaded = fresh_report("session")
            kill_all(session_processes)
            self.assertEqual(wait_until("the session page to load again", reloaded), working)
            self.assertIn('Seite abgestürzt, wird neu geladen: "%s/session.html?n=1"' % address,
                          program.log())
            self.assertIsNone(untouched(), "the console was not reloaded")
            self.assertTrue(main_processes <= web_processes(program.process.pid))
            self.assertEqual(sorted(program.windows()), sorted([main, session]))

    def test_a_session_window_opens_in_the_spare_made_ahead_which_works_like_a_new_one(self):
        address, key = self.case("spare")
        program = self.start_program(address)
        pid = program.process.pid
        with self.screenshot_on_failure(program):
            main = program.window(MAIN_TITLE)
            self.assertEqual(self.server.wait_report(key + "konsole"), {"version": ARGS.version})
            # The console's web process comes first; the spare's follows once the console has
            # loaded. The spare's window stays hidden and no page of the server goes to it.
            both = web_processes_when(pid, 2)
            console = {min(both, key=started_at)}
            spare = both - console
            self.assertEqual(program.windows(), [main])
            page = urllib.parse.urlsplit(address).path + "/session.html"
            session_pages = lambda: [r for r in self.server.requests() if r.startswith(page)]
            self.assertEqual(session_pages(), [])

            def opened(n, spare_processes):
                """Session window n: it works as a window made when asked would; its page is in
                the spare's process; a new spare follows. Returns the window and the new spare."""
                self.server.put_report(key + "go-%d" % n, {})
                self.assertEqual(self.server.wait_report(key + "open-%d" % n), {"resolved": None})
                seen = self.server.wait_report(key + "session-%d" % n)
                self.assertEqual(seen, {
                    "version": ARGS.version, "functions": ["function"] * 4,
                    "title": {"resolved": None},
                    "done": {"rejected": "keine Dateien empfangen"},
                    "address": "%s/session.html?n=%d" % (address, n)})
                window = program.window("Ersatz %d" % n)
                _, _, width, height = window_geometry(self.display, window)
                self.assertEqual((width, height), (1400, 900))
                after = web_processes_when(pid, 2 + n)
                self.assertTrue(spare_processes <= after, "the page went into the spare's process")
                return window, after - console - spare_processes

            window, spare_after = opened(1, spare)
            # System keys reach the taken window's page as veskKey calls, as in every session
            # window: the key capture's scripts were put into the spare before it waited.
            xdotool(self.display, "windowfocus", "--sync", window)
            wait_until("the session page to see a key", lambda: (
                xdotool(self.display, "key", "x"),
                (self.server.report(key + "keys-1-x") or 0) > 0)[1], interval=0.5)
            xdotool(self.display, "key", "alt+Tab")
            self.assertEqual(wait_until("the veskKey calls", lambda: (
                lambda calls: calls if calls and len(calls) >= 2 else None)(
                    self.server.report(key + "keys-1"))), ["down Tab", "up Tab"])

            # A spare whose web process dies is made anew, silently and unseen; the next
            # session window opens in the new one.
            kill_all(spare_after)
            wait_until("the spare made anew", lambda: (
                lambda found: found if len(found) == 3 and not found & spare_after else None)(
                    web_processes(pid)))
            replaced = web_processes_when(pid, 3) - console - spare
            self.assertEqual(sorted(program.windows()), sorted([main, window]))
            self.assertNotIn("abgestürzt", program.log())
            self.assertNotIn("about:blank", program.log())
            opened(2, replaced)
            self.assertEqual(len(session_pages()), 2, "each session page was asked for once")

    def test_a_page_that_stops_responding_shows_the_message_until_it_responds_again(self):
        address, key = self.case("crash")
        program = self.start_program(address)
        processes = set()

        def resume():
            for pid in processes:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGCONT)
        self.addCleanup(resume)  # a stopped process would outlive the program
        with self.screenshot_on_failure(program):
            main = program.window(MAIN_TITLE)
            working = {"version": ARGS.version, "done": {"rejected": "keine Dateien empfangen"}}
            self.assertEqual(self.server.wait_report(key + "konsole"), working)
            # The console's and the spare session window's, made ahead in the background.
            processes.update(web_processes_when(program.process.pid, 2))
            for pid in processes:
                os.kill(pid, signal.SIGSTOP)
            # WebKit times the process only while it waits for an answer: input gives it one.
            x, y, width, height = window_geometry(self.display, main)
            xdotool(self.display, "mousemove", str(x + width // 4), str(y + height // 4),
                    "click", "1", "key", "a")
            hung = 'Webprozess antwortet nicht: "%s/konsole"' % address
            wait_until("the message", lambda: hung in program.log())
            # The message stays while the process is stopped: it is no page of the stopped
            # process, and showing it must not make WebKit think the process answers again.
            time.sleep(5)
            log = program.log()
            self.assertNotIn("antwortet wieder", log)
            self.assertEqual(log.count(hung), 1, log)

            resume()
            wait_until("the message to go", lambda: (
                'Webprozess antwortet wieder: "%s/konsole"' % address) in program.log())
            log = program.log()
            self.assertNotIn("Seite abgestürzt", log, "the page came back without a reload")
            self.assertEqual(web_processes(program.process.pid), processes)
            self.assertEqual(window_name(self.display, main), MAIN_TITLE)

    def test_the_window_in_front_is_known_to_every_thread(self):
        address, key = self.case("foreground")
        host = self.start_view_host(address + "/first")
        with self.screenshot_on_failure(host):
            first = self.server.wait_report(key + "window-first")["window"]
            second = self.server.wait_report(key + "window-second")["window"]
            self.assertNotEqual(first, second)

            def in_front(window):
                return lambda: all((self.server.report(key + "front-" + role) or {}).get("front")
                                   == window for role in ("first", "second"))
            # No window manager here: the test moves the keyboard focus, as one would.
            for window in (first, second, first):
                xdotool(self.display, "windowfocus", str(window))
                wait_until("window %d in front" % window, in_front(window))
            # Focus on the root window: none of the program's windows is in front.
            with x11.Display(self.display.name) as display:
                root = display.root()
            xdotool(self.display, "windowfocus", str(root))
            wait_until("no window in front", in_front(0))



def parse_options(programs):
    """The options every end-to-end suite takes, beside its own programs ({option: help}). What
    is left over goes to unittest. The development server and the screenshots read the options
    here, so this module's ARGS is set too."""
    global ARGS
    parser = argparse.ArgumentParser()
    for option, text in programs.items():
        parser.add_argument(option, required=True, help=text)
    parser.add_argument("--server", required=True, help="tools/devserver/server.py")
    parser.add_argument("--pages", required=True, help="the test pages")
    parser.add_argument("--artifacts", required=True, help="where screenshots of failures go")
    ARGS, rest = parser.parse_known_args()
    return ARGS, rest


def main():
    _, rest = parse_options({"--program": "the built vesktech",
                             "--view-host": "the built e2e_view_host",
                             "--version": "the version the program was built with"})
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
