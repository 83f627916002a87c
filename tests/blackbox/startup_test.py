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
import unittest

ARGS = None

USAGE = "  -server string\n    \tServer-Adresse (wird gespeichert)\n"
START_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Vesk Viruve Techniker (.*), Server (.*)\n")


class Program:
    """One run of the program with a fresh settings root."""

    def __init__(self, root):
        self.root = root
        self.settings = os.path.join(root, "VeskRemote", "Techniker")

    def run(self, *args, config=None):
        if config is not None:
            os.makedirs(self.settings, exist_ok=True)
            with open(os.path.join(self.settings, "config.json"), "wb") as f:
                f.write(config)
        env = dict(os.environ)
        # Without a display the error box cannot block the run.
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env["VESK_WINE_TIMEOUT"] = "120"
        if ARGS.platform == "win":
            # Wine sets LOCALAPPDATA itself; the launcher sets ours inside the Windows process.
            command = [ARGS.runner, ARGS.launcher, "LOCALAPPDATA=" + windows_path(self.root), "--",
                       program_name(), *args]
        else:
            env["LOCALAPPDATA"] = self.root
            command = [ARGS.program, *args]
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        return done.returncode, done.stderr

    def file(self, name):
        path = os.path.join(self.settings, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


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
    parser.add_argument("--default-server", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
