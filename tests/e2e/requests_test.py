#!/usr/bin/env python3
"""What a page may ask of the technician's machine, end to end in the Linux program: permissions,
downloads, password prompts, script dialogs and printing for the server's console, a frame of
another origin inside it and a top page of that origin; the toolkit's inspector key; the modes
of the engine's data folder. The pages are tests/e2e/pages/requests.html."""
import json
import os
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
from e2e_test import wait_until, xdotool  # noqa: E402
from notification_server import NotificationServer  # noqa: E402

SERVER_GETS = {"fullscreen": "allowed", "pointerLock": "allowed", "clipboardRead": "allowed",
               "notifications": "allowed", "geolocation": "denied"}
FOREIGN_GETS = {name: "denied" for name in SERVER_GETS}
# navigator.permissions.query(): what the document would get, never "prompt". A name the program
# does not know is denied; so is "push", which the engine asks as "notifications" (no push
# messages for anyone).
SERVER_QUERIES = {"notifications": "granted", "geolocation": "denied",
                  "screen-wake-lock": "denied", "push": "denied"}
FOREIGN_QUERIES = {name: "denied" for name in SERVER_QUERIES}


class PageRequests(unittest.TestCase):
    maxDiff = None
    # The display, the development server and the helpers of the main suite, not its tests.
    setUpClass = e2e_test.EndToEnd.__dict__["setUpClass"]
    tearDownClass = e2e_test.EndToEnd.__dict__["tearDownClass"]
    case = e2e_test.EndToEnd.case
    screenshot_on_failure = e2e_test.EndToEnd.screenshot_on_failure

    def start_with_home(self, server, prepare, bus=None):
        """The program with a home folder of its own (its Downloads folder), after
        prepare(root, home) has set up the settings root and the home folder; on the session
        bus `bus`, else on none."""
        made = {}

        def setup(root):
            made["home"] = os.path.join(root, "home")
            os.makedirs(os.path.join(made["home"], "Downloads"))
            prepare(root, made["home"])
        program = e2e_test.Program(
            self.display, [e2e_test.ARGS.program, "-server", server], prepare=setup,
            extra_env=lambda root: {"HOME": os.path.join(root, "home"),
                                    "XDG_CONFIG_HOME": os.path.join(root, "home", ".config"),
                                    "DBUS_SESSION_BUS_ADDRESS": bus})
        self.addCleanup(program.stop)
        return program, program.root, made["home"]

    def windows_of(self, program):
        """Every visible window of the display: a print dialog carries no process id."""
        del program
        return set(xdotool(self.display, "search", "--all", "--onlyvisible", "--name", ".",
                           check=False).split())

    def click(self, window, x, y, key, role):
        """Two clicks: the first asks for fullscreen, the second for the rest."""
        xdotool(self.display, "mousemove", "--window", window, str(x), str(y))
        xdotool(self.display, "click", "1")
        self.server.wait_report(key + "fullscreen-" + role)
        xdotool(self.display, "mousemove", "--window", window, str(x), str(y))
        xdotool(self.display, "click", "1")

    def answer(self, program, window, key, role, expect_dialogs):
        """Walks one document through its steps, answering what the program shows."""
        before = self.windows_of(program)

        def at_auth():
            error = self.server.report(key + "error-" + role)
            if error is not None:
                self.fail("the page of %s failed: %s" % (role, error))
            return self.server.report(key + "step-auth-" + role) is not None
        wait_until("the password step of " + role, at_auth)
        if expect_dialogs:
            time.sleep(1.5)  # the engine's password dialog
            xdotool(self.display, "windowfocus", window)
            xdotool(self.display, "type", "--delay", "50", "tech")
            xdotool(self.display, "key", "Tab")
            xdotool(self.display, "type", "--delay", "50", "geheim")
            xdotool(self.display, "key", "Return")
        self.server.wait_report(key + "step-dialogs-" + role)
        if expect_dialogs:
            # alert, confirm and prompt, each taken with its default button.
            def answered():
                if self.server.report(key + "step-print-" + role) is not None:
                    return True
                xdotool(self.display, "key", "--window", window, "Return", check=False)
                return False
            wait_until("the dialogs answered", answered, interval=1.0)
        self.server.wait_report(key + "step-print-" + role)
        # A print dialog is a window of its own.
        deadline = time.monotonic() + (15 if expect_dialogs else 3)
        while time.monotonic() < deadline and not self.windows_of(program) - before:
            time.sleep(0.2)
        printing = self.windows_of(program) - before
        for dialog in printing:
            xdotool(self.display, "windowfocus", dialog, check=False)
            xdotool(self.display, "key", "Escape", check=False)
        seen = self.server.wait_report(key + role)
        seen["printDialog"] = bool(printing)
        return seen

    def test_the_server_gets_what_a_console_needs_and_other_origins_nothing(self):
        address, key = self.case("requests")

        def prepare(root, home):
            # A settings folder others may read, and an engine folder an older run left open.
            os.makedirs(os.path.join(root, "VeskRemote", "Techniker", "WebView2"))
            for folder in ("VeskRemote", "VeskRemote/Techniker", "VeskRemote/Techniker/WebView2"):
                os.chmod(os.path.join(root, folder), 0o755)
            with open(os.path.join(home, "Downloads", "Bericht.txt"), "w") as f:
                f.write("alt\n")
            # The foreign top page is of a listed origin: shown in the window, never trusted.
            foreign = "http://localhost:" + address.split("://", 1)[1].split("/", 1)[0].split(":")[1]
            with open(os.path.join(root, "VeskRemote", "Techniker", "config.json"), "w") as f:
                json.dump({"origins": [foreign]}, f)
        program, root, home = self.start_with_home(address, prepare)
        with self.screenshot_on_failure(program):
            window = program.window(e2e_test.MAIN_TITLE)
            self.server.wait_report(key + "ready-konsole")
            self.server.wait_report(key + "ready-frame")

            cases = [("konsole", (800, 600), True), ("frame", (200, 150), False)]
            results = {}
            for role, (x, y), server in cases:
                self.click(window, x, y, key, role)
                results[role] = self.answer(program, window, key, role, server)
            self.server.put_report(key + "go-fremd", {})
            self.server.wait_report(key + "ready-fremd")
            self.click(window, 800, 600, key, "fremd")
            results["fremd"] = self.answer(program, window, key, "fremd", False)

            expected = {
                "konsole": dict(SERVER_GETS, auth=200, confirm=True, prompt="vorgabe",
                                printDialog=True, queried=SERVER_QUERIES),
                "frame": dict(FOREIGN_GETS, auth=401, confirm=False, prompt=None,
                              printDialog=False, queried=FOREIGN_QUERIES),
                "fremd": dict(FOREIGN_GETS, auth=401, confirm=False, prompt=None,
                              printDialog=False, queried=FOREIGN_QUERIES),
            }
            # A top page of another origin is kept from fullscreen by the program, which leaves
            # the window as it is while the engine still resolves the page's request; a frame is
            # kept from it by the engine (no `allow` from the console).
            self.assertEqual(results["fremd"].pop("fullscreen"), "allowed")
            del expected["fremd"]["fullscreen"]
            self.assertEqual(results, expected)
            self.assertEqual(program.log().count("Vollbild verweigert"), 1, program.log())

            downloads = os.path.join(home, "Downloads")

            def settled():
                names = set(os.listdir(downloads))
                return names if {"Bericht (1).txt", "Anhang.txt"} <= names else None
            try:
                names = wait_until("the server's downloads", settled, timeout=20)
            except AssertionError:
                raise AssertionError("downloads: %s; log: %s" % (os.listdir(downloads), program.log()))
            time.sleep(1)
            names = set(os.listdir(downloads))
            # Kept as it was; the new one beside it; the broken and the foreign ones nowhere,
            # not even as a part.
            self.assertEqual(names, {"Bericht.txt", "Bericht (1).txt", "Anhang.txt"})
            with open(os.path.join(downloads, "Bericht.txt")) as f:
                self.assertEqual(f.read(), "alt\n")
            with open(os.path.join(downloads, "Bericht (1).txt")) as f:
                self.assertEqual(f.read(), "Inhalt von Bericht.txt\n")

            data = os.path.join(root, "VeskRemote", "Techniker", "WebView2")
            self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)

    def test_the_servers_notifications_reach_the_desktop_and_other_origins_none(self):
        address, key = self.case("notify")
        desktop = NotificationServer(self.display.name)
        self.addCleanup(desktop.stop)

        def prepare(root, home):
            # The foreign top page is of a listed origin: shown in the window, never trusted.
            foreign = "http://localhost:" + address.split("://", 1)[1].split("/", 1)[0].split(":")[1]
            os.makedirs(os.path.join(root, "VeskRemote", "Techniker"))
            with open(os.path.join(root, "VeskRemote", "Techniker", "config.json"), "w") as f:
                json.dump({"origins": [foreign]}, f)
        program, _, _ = self.start_with_home(address, prepare, desktop.address)
        with self.screenshot_on_failure(program):
            window = program.window(e2e_test.MAIN_TITLE)
            self.server.wait_report(key + "ready-konsole")
            self.server.wait_report(key + "ready-frame")
            seen = {}
            for role, (x, y) in (("konsole", (800, 600)), ("frame", (200, 150)),
                                 ("fremd", (800, 600))):
                self.server.wait_report(key + "ready-" + role)
                xdotool(self.display, "mousemove", "--window", window, str(x), str(y))
                xdotool(self.display, "click", "1")
                seen[role] = self.server.wait_report(key + role)
            refused = {"permission": "denied", "shown": "error"}
            self.assertEqual(seen, {"konsole": {"permission": "granted", "shown": "shown"},
                                    "frame": refused, "fremd": refused})
            self.assertEqual(desktop.shown(), [
                ("Vesk Viruve Techniker", "Hinweis von konsole", "Nachricht von konsole")],
                desktop.log())

    def test_a_development_build_keeps_the_inspectors(self):
        """The build the tests run is a development one (version "dev"): the toolkit's inspector
        opens on either of its keys. A release build keeps it shut: update_release tries the
        keys on its release program."""
        for keys in ("ctrl+shift+i", "ctrl+shift+d"):
            address, key = self.case("requests")
            program, _, _ = self.start_with_home(address, lambda root, home: None)
            with self.subTest(keys=keys), self.screenshot_on_failure(program):
                window = program.window(e2e_test.MAIN_TITLE)
                self.server.wait_report(key + "ready-konsole")
                before = self.windows_of(program)
                xdotool(self.display, "windowfocus", window)
                xdotool(self.display, "key", "--window", window, keys)
                wait_until("the inspector on " + keys,
                           lambda: self.windows_of(program) - before, timeout=15)
            program.stop()

def main():
    _, rest = e2e_test.parse_options({"--program": "the built vesktech"})
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
