#!/usr/bin/env python3
"""Starts the built program from outside and checks what a technician or a script sees:
exit codes, standard error, config.json bytes, the log's start line, and the error path
when no browser can be made. Runs the Linux program natively and the .exe under Wine."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

USAGE = "  -server string\n    \tServer-Adresse (wird gespeichert)\n"
START_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Vesk Viruve Techniker (.*), Server (.*)\n")


class Program:
    """One run of the program with a fresh settings root."""

    def __init__(self, root):
        self.root = root
        self.settings = os.path.join(root, "VeskRemote", "Techniker")

    def start(self, *args, config=None, display=False, environment=None, executable=None):
        if config is not None:
            os.makedirs(self.settings, exist_ok=True)
            with open(os.path.join(self.settings, "config.json"), "wb") as f:
                f.write(config)
        env = dict(os.environ)
        if not display:
            # Without a display the error box cannot block the run.
            for name in ("DISPLAY", "WAYLAND_DISPLAY"):
                env.pop(name, None)
        env["VESK_WINE_TIMEOUT"] = "120"
        settings_root = {"LOCALAPPDATA": self.root}
        settings_root.update(environment or {})
        if ARGS.platform == "win":
            # Wine sets LOCALAPPDATA itself; the launcher sets ours inside the Windows process.
            assignments = ["%s=%s" % (k, windows_path(v) if v.startswith("/") else v)
                           for k, v in settings_root.items()]
            command = [ARGS.runner, ARGS.launcher, *assignments, "--", program_name(), *args]
        else:
            for name, value in settings_root.items():
                env[name] = value
            command = [executable or ARGS.program, *args]
        return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)

    def run(self, *args, **options):
        process = self.start(*args, **options)
        _, err = process.communicate(timeout=300)
        return process.returncode, err

    def file(self, name):
        path = os.path.join(self.settings, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def wait_for_window(name_pattern, process, timeout=90):
    """The X window id of the first window whose title matches, once it has appeared."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_pattern],
                               capture_output=True, text=True)
        if found.stdout.split():
            return found.stdout.split()[0]
        if process.poll() is not None:
            raise AssertionError("the program ended (exit code %s) before its window appeared" % process.returncode)
        time.sleep(0.2)
    raise AssertionError("no window matching %r appeared" % name_pattern)


def end_wine_session():
    if ARGS.platform == "win":
        env = dict(os.environ, WINEPREFIX=os.environ["VESK_WINEPREFIX"])
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=60)


def program_name():
    """The program name as the program sees it typed."""
    return windows_path(ARGS.program) if ARGS.platform == "win" else ARGS.program


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vesk-blackbox-")
        self.program = Program(self.root)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def usage(self):
        return ("Usage of %s:\n" % program_name() + USAGE).encode()

    def test_help_writes_usage_and_creates_nothing(self):
        for flag in ("-h", "--help"):
            code, err = self.program.run(flag)
            self.assertEqual(code, 0, flag)
            self.assertEqual(err, self.usage(), flag)
            self.assertFalse(os.path.exists(os.path.join(self.root, "VeskRemote")), flag)

    def test_option_errors_exit_2_with_message_and_usage(self):
        cases = [
            (["-bogus"], "flag provided but not defined: -bogus"),
            (["-server"], "flag needs an argument: -server"),
            (["---server", "x"], "bad flag syntax: ---server"),
        ]
        for args, message in cases:
            code, err = self.program.run(*args)
            self.assertEqual(code, 2, args)
            self.assertEqual(err, (message + "\n").encode() + self.usage(), args)
            self.assertFalse(os.path.exists(os.path.join(self.root, "VeskRemote")), args)

    def test_server_option_stores_config_bytes(self):
        cases = [
            ("https://tech.example///", b'{"server":"https://tech.example"}'),
            ("///", b'{"server":""}'),
            ("https://a.example/?x=1&y=<2>", b'{"server":"https://a.example/?x=1\\u0026y=\\u003c2\\u003e"}'),
            ("a\tb\x01\"\\", b'{"server":"a\\tb\\u0001\\"\\\\"}'),
            ("https://m\u00fcller.example", '{"server":"https://m\u00fcller.example"}'.encode()),
        ]
        for value, stored in cases:
            program = Program(tempfile.mkdtemp(prefix="vesk-blackbox-", dir=self.root))
            code, _ = program.run("-server", value)
            self.assertEqual(code, 1, value)  # the browser is missing after start-up
            self.assertEqual(program.file("config.json"), stored, value)

    @unittest.skipIf(sys.platform != "linux", "")
    def test_invalid_utf8_is_stored_as_replacement(self):
        if ARGS.platform == "win":
            self.skipTest("a Windows command line is UTF-16 and cannot carry invalid UTF-8")
        code, _ = self.program.run(b"-server=https://a\xff".decode("utf-8", "surrogateescape"))
        self.assertEqual(code, 1)
        self.assertEqual(self.program.file("config.json"), b'{"server":"https://a\\ufffd"}')

    def test_settings_are_private_to_the_user(self):
        if ARGS.platform == "win":
            self.skipTest("Windows files carry no permission bits")
        umask = os.umask(0o022)
        os.umask(umask)
        code, _ = self.program.run("-server", "https://tech.example")
        self.assertEqual(code, 1)
        mode = lambda name: os.stat(os.path.join(self.program.settings, name)).st_mode & 0o777
        self.assertEqual(os.stat(self.program.settings).st_mode & 0o777, 0o700 & ~umask)
        self.assertEqual(mode("config.json"), 0o600 & ~umask)
        self.assertEqual(mode("techniker.log"), 0o666 & ~umask)

    def test_empty_server_value_keeps_the_stored_address(self):
        code, _ = self.program.run("-server=", config=b'{"server":"https://kept.example"}')
        self.assertEqual(code, 1)
        self.assertEqual(self.program.file("config.json"), b'{"server":"https://kept.example"}')
        self.assertEqual(self.start_line()[1], "https://kept.example")

    def test_start_line_shows_the_server_from_config(self):
        default = ARGS.default_server.rstrip("/")
        cases = [
            (b'{"server":"https://stored.example/"}', "https://stored.example"),
            (b'{"Server":"https://caps.example"}', "https://caps.example"),
            (b'\xef\xbb\xbf{"server":"https://bom.example"}', default),
            (b'{"server":443}', default),
            (b'{"server":"https://a.example"} x', default),
            (b'{"server":"a\\u0026b"}', "a&b"),
        ]
        for config, server in cases:
            code, _ = self.program.run(config=config)
            self.assertEqual(code, 1, config)
            self.assertEqual(self.start_line(), (ARGS.version, server), config)

    def test_non_option_argument_stops_parsing(self):
        code, _ = self.program.run("something", "-server", "https://ignored.example")
        self.assertEqual(code, 1)
        self.assertIsNone(self.program.file("config.json"))

    def test_missing_browser_ends_with_exit_1_after_start_line(self):
        code, err = self.program.run("-server", "https://tech.example")
        self.assertEqual(code, 1)
        self.assertEqual(self.start_line(), (ARGS.version, "https://tech.example"))
        if ARGS.platform == "linux":
            self.assertIn("WebKitGTK", err.decode())

    def test_without_settings_root_the_fallback_folder_is_used(self):
        fallback = tempfile.mkdtemp(prefix="vesk-fallback-", dir=self.root)
        if ARGS.platform == "win":
            # An empty LOCALAPPDATA leads to the user's temporary folder.
            code, _ = self.program.run("-server", "https://fallback.example",
                                       environment={"LOCALAPPDATA": "", "TMP": fallback, "TEMP": fallback})
        else:
            code, _ = self.program.run("-server", "https://fallback.example",
                                       environment={"LOCALAPPDATA": "", "XDG_DATA_HOME": fallback})
        self.assertEqual(code, 1)
        stored = os.path.join(fallback, "VeskRemote", "Techniker", "config.json")
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), b'{"server":"https://fallback.example"}')
        self.assertFalse(os.path.exists(self.program.settings))

    @unittest.skipUnless(os.environ.get("DISPLAY") and shutil.which("xdotool"), "needs a display and xdotool")
    def test_error_box_waits_until_the_technician_dismisses_it(self):
        # Wine's session keeps the display (or its absence) of its first program: start afresh,
        # and leave none with a display behind for the tests that rely on having none.
        end_wine_session()
        self.addCleanup(end_wine_session)
        if ARGS.platform == "linux":
            # With a display the Linux program finds its browser, so the dialog is shown by a
            # probe that calls the same error path.
            process = self.program.start("WebKitGTK fehlt", display=True, executable=ARGS.fatal_probe,
                                         environment={"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"})
        else:
            process = self.program.start(display=True)
        try:
            window = wait_for_window("^Vesk Viruve Techniker$", process)
            self.assertIsNone(process.poll(), "the process ended while its error box was up")
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"], check=True,
                           capture_output=True, timeout=30)
            self.assertEqual(process.wait(timeout=60), 1)
        finally:
            if process.poll() is None:
                process.kill()
            process.communicate()

    def start_line(self):
        log = self.program.file("techniker.log")
        self.assertIsNotNone(log, "no log file")
        match = START_LINE.match(log.decode())
        self.assertIsNotNone(match, log)
        return match.group(1), match.group(2)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--platform", choices=["linux", "win"], required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--launcher", default="")
    parser.add_argument("--fatal-probe", default="")
    parser.add_argument("--default-server", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
