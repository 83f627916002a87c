#!/usr/bin/env python3
"""System keys under real desktops, each started by the test: openbox and xfwm4 on a virtual X
display (openbox leaves _NET_WM_STATE_FOCUSED unset, xfwm4 sets it, so GDK follows the focus
differently under them), and sway with its headless backend. Beside the key host's session window
and its other window runs another program's window (e2e_key_witness), which prints every key it
gets.

For each desktop: the four system keys typed in the session window reach its page as down/up
pairs and the desktop does not act on them; after the focus moves to the other program (a click,
or the compositor's focus), typing and the keys go there and the desktop's own Alt+Tab works;
back in the session window by the desktop's Alt+Tab, the next Alt+Tab is captured again; nothing
typed meanwhile reaches any page. On X11 a key held in the session window gets its "up" on the
page as the focus leaves, and a program that takes the keyboard as screen lockers do gets it while
the session window captures, the capture coming back once it lets go. Under sway the compositor
ends the inhibition: one log line, and the desktop's keys work again."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_test  # noqa: E402
import lockers  # noqa: E402
import x11  # noqa: E402
from desktops import GnomeShellDesktop, ScreenLocker, SwayDesktop, X11Desktop  # noqa: E402
from e2e_test import DevServer, wait_until, xdotool  # noqa: E402
from human_typing import (CHORDS, KEYS, HumanSpeedKeys, type_with_keyboard,  # noqa: E402
                          wtype_arguments)
from keyboard import Keyboard, Page, send  # noqa: E402

ARGS = None
SESSION_TITLE = "Vesk Sitzung Tasten"
OTHER_TITLE = "Vesk Haupt Tasten"
WITNESS_TITLE = "Vesk Zeuge"
REFUSED_LINE = "Systemtasten werden vom Desktop nicht freigegeben"
SYSTEM_KEY_CALLS = ["down Tab", "up Tab", "down Escape", "up Escape", "down Escape", "up Escape",
                    "down MetaLeft", "up MetaLeft"]
# Waits for something that must not happen end after this long: the keys of a step have been
# handled well before (each step first waits for what must happen).
SETTLE = 1.0
# The capture stands back for a while after another program mapped a window past the window
# manager; typing Alt+Tab more often than this while waiting for it only adds calls.
RETRY_AFTER_LOCKER = 1.0


class Launched:
    """A client of the desktop: the key host or the witness, its output kept in a file."""

    def __init__(self, command, env, folder, name):
        self.output_path = os.path.join(folder, name + ".out")
        self._output = open(self.output_path, "wb")
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._output, stderr=subprocess.STDOUT)

    def output(self):
        self._output.flush()
        with open(self.output_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        self._output.close()


class Witness:
    """What the other program's window got: its lines "down NAME" / "up NAME"."""

    def __init__(self, launched):
        self.launched = launched

    def lines(self):
        return [line for line in self.launched.output().splitlines()
                if line.startswith(("down ", "up "))]


class DesktopKeys(HumanSpeedKeys):
    """The scenario, for one desktop. Subclasses start the desktop and say how to move the focus
    and type there."""

    prefix = None  # the report keys' prefix, one per desktop
    # The human-speed cases switch whether Tab may move the focus out of the session page.
    session_query = "?modes"

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vesk-desktops-")
        cls.clients = []
        cls.server = DevServer()
        try:
            cls.start_desktop()
            env = cls.client_env()
            env.update({"NO_AT_BRIDGE": "1", "LOCALAPPDATA": cls.folder})
            base = cls.server.base + "/e2e/case/keys/" + cls.prefix
            cls.host = cls.launch([ARGS.key_host, base + "/session" + cls.session_query,
                                   base + "/other"], env, "host")
            cls.witness = Witness(cls.launch([ARGS.witness, WITNESS_TITLE], env, "witness"))
            cls.session = Page(cls.server, cls.prefix + "-session")
            cls.other = Page(cls.server, cls.prefix + "-other")
            cls.server.wait_report(cls.session.key)
            cls.server.wait_report(cls.other.key)
            cls.find_windows()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def launch(cls, command, env, name):
        launched = Launched(command, env, cls.folder, name)
        cls.clients.append(launched)
        return launched

    @classmethod
    def tearDownClass(cls):
        for client in cls.clients:
            client.stop()
        cls.stop_desktop()
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def pages(self):
        return self.session.state(), self.other.state()

    def new_since(self, before):
        """What each page got since `before` (their states): calls and seen keys."""
        now = self.pages()
        return [{"calls": page["calls"][len(old["calls"]):], "seen": page["seen"][len(old["seen"]):]}
                for page, old in zip(now, before)]

    # How often a step is typed before its effect counts as missing, and how long each try
    # waits for it. One try on X11, where XTEST loses nothing.
    tries, try_wait = 1, e2e_test.WAIT

    def type_until(self, step, done, what):
        """Types the step and waits until done() says its effect is there."""
        for attempt in range(self.tries):
            self.type_step(step)
            try:
                return wait_until(what, done, timeout=self.try_wait)
            except AssertionError:
                if attempt == self.tries - 1:
                    raise

    def wait_for_calls(self, before, count):
        wait_until("%d key calls on the session page" % count, self.calls_grew(before, count))
        time.sleep(SETTLE)
        return self.new_since(before)

    def calls_grew(self, before, count):
        return lambda: len(self.session.state()["calls"]) - len(before[0]["calls"]) >= count

    def assert_nothing_reached_a_page(self, before, what):
        time.sleep(SETTLE)
        session, other = self.new_since(before)
        self.assertEqual(session, {"calls": [], "seen": []}, "the session page got " + what)
        self.assertEqual(other, {"calls": [], "seen": []}, "the program's other page got " + what)

    def test_keys_follow_the_focus_between_the_session_window_and_another_program(self):
        with self.artifacts_on_failure():
            # The four keys in the session window: its page gets the pairs, the desktop nothing.
            self.focus_session()
            witnessed = len(self.witness.lines())
            before = self.pages()
            for step in self.system_key_steps():
                self.type_until(step, self.calls_grew(self.pages(), 2), "the key's pair of calls")
            time.sleep(SETTLE)
            session, other = self.new_since(before)
            self.assertEqual(session["calls"], SYSTEM_KEY_CALLS)
            self.assertEqual(other, {"calls": [], "seen": []})
            self.assert_desktop_did_not_act()
            self.assertTrue(self.session_focused(), "the desktop moved the focus")
            self.assertEqual(self.witness.lines()[witnessed:], [])

            # Another program gets the focus: typing and the keys go there, to no page.
            self.focus_witness_by_click()
            before = self.pages()
            witnessed = len(self.witness.lines())
            self.type_until(self.text_step(), lambda: "up c" in self.witness.lines()[witnessed:],
                            "the other program to get the typing")
            self.type_until(self.control_escape_step(), self.control_escape_went_elsewhere(witnessed),
                            "Ctrl+Esc to reach the other program or the desktop")
            self.assert_nothing_reached_a_page(before, "keys typed in another program")

            # The desktop's own Alt+Tab works there and brings the session window back...
            self.type_until(self.alt_tab_step(), self.session_focused,
                            "the desktop's Alt+Tab to bring the session window back")
            self.assert_nothing_reached_a_page(before, "the desktop's own Alt+Tab")

            # ...where the next Alt+Tab is captured again.
            before = self.pages()
            self.type_until(self.alt_tab_step(), self.calls_grew(before, 2),
                            "the next Alt+Tab to be captured")
            time.sleep(SETTLE)
            session, other = self.new_since(before)
            self.assertEqual(session["calls"], ["down Tab", "up Tab"])
            self.assertEqual(other, {"calls": [], "seen": []})
            self.assertTrue(self.session_focused(), "the desktop acted on a captured Alt+Tab")

    def assert_desktop_did_not_act(self):
        """Beyond the focus staying put (checked for every desktop): what else the desktop's
        bindings would have done. Its window managers here bind nothing else to the keys."""

    def artifacts_on_failure(self):
        return _Artifacts(self)


class _Artifacts:
    """On a failure: the clients' and the desktop's output, and a screenshot where there is an
    X display."""

    def __init__(self, test):
        self.test = test

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is None or issubclass(kind, unittest.SkipTest):
            return False
        for client in self.test.clients:
            sys.stderr.write("\n--- %s:\n%s\n" % (client.output_path, client.output()[-4000:]))
        sys.stderr.write("\n--- desktop:\n%s\n" % self.test.desktop.log()[-4000:])
        sys.stderr.write("\n--- pages: %s\n" % (self.test.pages(),))
        name = getattr(self.test.desktop, "name", None)
        if name is not None:
            os.makedirs(ARGS.artifacts, exist_ok=True)
            path = os.path.join(ARGS.artifacts, self.test.id().rsplit(".", 2)[-2] + ".png")
            try:
                with x11.Display(name) as display:
                    display.screenshot(path)
                sys.stderr.write("screenshot kept: %s\n" % path)
            except Exception as failure:  # the failure itself matters more
                sys.stderr.write("no screenshot: %s\n" % failure)
        return False


class X11Keys(DesktopKeys):
    """Under a window manager on X11: focus by the window manager's own activation and by a
    click, keys through XTEST (xdotool)."""

    wm_command = None

    @classmethod
    def window_manager(cls):
        return cls.wm_command

    @classmethod
    def start_desktop(cls):
        cls.desktop = X11Desktop(cls.window_manager())
        cls.keyboard = Keyboard(cls.desktop.name)
        with x11.Display(cls.desktop.name) as display:
            display.auto_repeat_off()

    @classmethod
    def stop_desktop(cls):
        if getattr(cls, "desktop", None) is None:
            return
        cls.keyboard.close()
        cls.desktop.stop()

    @classmethod
    def client_env(cls):
        # A runtime folder of the test's own: received files would be staged there.
        runtime = os.path.join(cls.folder, "runtime")
        os.makedirs(runtime, 0o700, exist_ok=True)
        env = dict(os.environ, DISPLAY=cls.desktop.name, GDK_BACKEND="x11", XDG_RUNTIME_DIR=runtime)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    @classmethod
    def find_windows(cls):
        cls.windows = {title: cls.find_window(title)
                       for title in (SESSION_TITLE, OTHER_TITLE, WITNESS_TITLE)}

    @classmethod
    def find_window(cls, title):
        return wait_until("the window " + title, lambda: xdotool(
            cls.desktop, "search", "--onlyvisible", "--name", "^%s$" % title,
            check=False).split()[:1])[0]

    def xdotool(self, *args):
        return xdotool(self.desktop, *args)

    def active(self):
        return xdotool(self.desktop, "getactivewindow", check=False)

    def session_focused(self):
        return self.active() == self.windows[SESSION_TITLE]

    def focus_session(self):
        """The window manager's own activation (_NET_ACTIVE_WINDOW), then a plain key that must
        reach the page, so the session window has the keyboard."""
        window = self.windows[SESSION_TITLE]
        self.xdotool("windowactivate", "--sync", window)
        before = self.session.markers()
        wait_until("the session page to see a key", lambda: (
            self.xdotool("key", "x"), self.session.markers() > before)[1], interval=0.5)

    def focus_witness_by_click(self):
        window = self.windows[WITNESS_TITLE]
        geometry = dict(line.split("=") for line in self.xdotool(
            "getwindowgeometry", "--shell", window).splitlines())
        self.xdotool("mousemove", "--sync", str(int(geometry["X"]) + 100),
                     str(int(geometry["Y"]) + 100))
        self.xdotool("click", "1")
        wait_until("the click to give the other program the focus",
                   lambda: self.active() == window)

    def system_key_steps(self):
        return ["key alt+Tab", "key alt+Escape", "key ctrl+Escape", "tap Super_L"]

    def text_step(self):
        return "type abc"

    def control_escape_step(self):
        return "key ctrl+Escape"

    def alt_tab_step(self):
        return "key alt+Tab"

    def type_step(self, step):
        send(self.desktop, self.keyboard, step)

    def type_human(self, steps, pauses_before):
        type_with_keyboard(self.keyboard, steps, pauses_before)

    def control_escape_went_elsewhere(self, witnessed):
        return lambda: "up Escape" in self.witness.lines()[witnessed:]

    def test_a_key_held_when_the_focus_moves_away_is_released_on_the_page(self):
        with self.artifacts_on_failure():
            self.focus_session()
            before = self.pages()
            self.keyboard.change("Super_L", True)
            try:
                wait_until("the held key's key-down on the page", self.calls_grew(before, 1))
                witnessed = len(self.witness.lines())
                # Asked of the window manager, as a program raising its own window does (with
                # Super held, a click would start openbox's window move instead).
                self.xdotool("windowactivate", self.windows[WITNESS_TITLE])
                wait_until("the other program to have the focus",
                           lambda: self.active() == self.windows[WITNESS_TITLE])
                # The page gets the key's "up" as the focus leaves, not when the key comes up.
                session, _ = self.wait_for_calls(before, 2)
                self.assertEqual(session["calls"], ["down MetaLeft", "up MetaLeft"])
            finally:
                self.keyboard.change("Super_L", False)
            wait_until("the key-up to reach the other program",
                       lambda: "up Super_L" in self.witness.lines()[witnessed:])
            session, other = self.new_since(before)
            self.assertEqual(session["calls"], ["down MetaLeft", "up MetaLeft"])
            self.assertEqual(other, {"calls": [], "seen": []})

    def test_a_screen_locker_gets_the_keyboard_from_a_capturing_session_window(self):
        with self.artifacts_on_failure():
            self.focus_session()
            self.type_until(self.alt_tab_step(), self.calls_grew(self.pages(), 2),
                            "the session window to capture")
            locker = ScreenLocker(self.desktop.name)
            try:
                self.assertTrue(locker.lock(), "the locker could not take the keyboard")
                before = self.pages()
                locker.key_presses()
                self.type_step(self.text_step())
                self.type_step(self.alt_tab_step())
                wait_until("the locker to get the typing", lambda: locker.key_presses() > 0)
                self.assert_nothing_reached_a_page(before, "keys typed into the locker")
            finally:
                locker.close()
            # Unlocked: the session window has the focus again and captures again.
            before = self.pages()
            wait_until("the session window to capture again", lambda: (
                self.type_step(self.alt_tab_step()),
                len(self.session.state()["calls"]) > len(before[0]["calls"]))[1],
                interval=RETRY_AFTER_LOCKER)
            self.assertTrue(self.session_focused())


    def test_real_screen_lockers_lock_at_once_and_the_page_gets_its_keys_up(self):
        """slock, xscreensaver, i3lock and xsecurelock started while the session window captures
        and the page holds a key: each takes the keyboard at its first try, the page gets the
        key's "up", nothing typed into the locker reaches a page, and once the locker ends the
        capture comes back."""
        for name, kind in lockers.LOCKERS.items():
            with self.subTest(locker=name), self.artifacts_on_failure():
                self.check_real_locker(kind(self.desktop.name, self.folder))

    def check_real_locker(self, locker):
        self.focus_session()
        self.type_until(self.alt_tab_step(), self.calls_grew(self.pages(), 2),
                        "the session window to capture")
        before = self.pages()
        watch = None
        try:
            if isinstance(locker, lockers.Xscreensaver):
                locker.start()  # the daemon, as a session starts it; the lock comes later
            watch = lockers.GrabWatch(self.desktop.name, self.windows[SESSION_TITLE])
            self.keyboard.change("Super_L", True)
            wait_until("the held key's key-down on the page", self.calls_grew(before, 1))
            locker.lock()
            wait_until("the locker to take the keyboard or give up",
                       lambda: watch.taken() or locker.failed())
            self.assertEqual(locker.failed(), [], locker.log())
            session, _ = self.wait_for_calls(before, 2)
            self.assertEqual(session["calls"], ["down MetaLeft", "up MetaLeft"])
            self.keyboard.change("Super_L", False)
            typed = self.pages()
            for step in (self.text_step(), self.alt_tab_step(), "key ctrl+Escape"):
                self.type_step(step)
            self.assert_nothing_reached_a_page(typed, "keys typed into " + locker.name)
            self.assertTrue(watch.taken(), locker.name + " let the keyboard go")
        finally:
            self.keyboard.change("Super_L", False)
            if watch is not None:
                watch.close()
            locker.stop()
        # Unlocked: the session window has the focus again and captures again.
        before = self.pages()
        wait_until("the session window to capture again", lambda: (
            self.type_step(self.alt_tab_step()),
            len(self.session.state()["calls"]) > len(before[0]["calls"]))[1],
            interval=RETRY_AFTER_LOCKER)
        self.assertTrue(self.session_focused())


class Openbox(X11Keys, unittest.TestCase):
    prefix = "openbox"
    wm_command = ["openbox", "--sm-disable"]


class Xfwm4(X11Keys, unittest.TestCase):
    prefix = "xfwm4"
    wm_command = ["dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"]


# awesome and i3 as their users set them up, with the desktop's own Alt+Tab: the binding brings
# the session window back (neither has a focus history of its own that a binding can step back
# in without a configuration of its own). Under awesome GDK never counts a window as focused.
AWESOME_CONFIG = """local awful = require("awful")
require("awful.autofocus")
awful.layout.layouts = { awful.layout.suit.tile }
awful.screen.connect_for_each_screen(function(s) awful.tag({ "1" }, s, awful.layout.layouts[1]) end)
root.keys(awful.util.table.join(awful.key({ "Mod1" }, "Tab", function()
  for _, c in ipairs(client.get()) do
    if c.name == "%s" then c:emit_signal("request::activate", "key", { raise = true }) end
  end
end)))
local buttons = awful.util.table.join(awful.button({}, 1, function(c)
  c:emit_signal("request::activate", "mouse_click", { raise = true })
end))
awful.rules.rules = { { rule = {}, properties = { focus = awful.client.focus.filter,
  raise = true, buttons = buttons, screen = awful.screen.preferred } } }
""" % SESSION_TITLE

I3_CONFIG = """# i3 config file (v4)
font pango:monospace 8
focus_follows_mouse no
bindsym Mod1+Tab [title="^%s$"] focus
""" % SESSION_TITLE

# The human-speed cases that concern Tab and one of each other chord, where the same window
# manager's other tests run too.
TAB_CHORDS = {name: CHORDS[name] for name in ("Alt+Tab", "Alt+Tab, Alt released first", "Tab",
                                              "Shift+Tab", "Alt+Tab after a plain Tab", "Alt+Esc",
                                              "Ctrl+Esc", "Super_L")}


class ConfiguredX11Keys(X11Keys):
    config_name, config_text, config_option = None, None, None

    @classmethod
    def window_manager(cls):
        path = os.path.join(cls.folder, cls.config_name)
        with open(path, "w") as f:
            f.write(cls.config_text)
        return cls.wm_command + [cls.config_option, path]


class Awesome(ConfiguredX11Keys, unittest.TestCase):
    prefix = "awesome"
    wm_command = ["awesome"]
    config_name, config_text, config_option = "rc.lua", AWESOME_CONFIG, "--config"
    chords = TAB_CHORDS


class I3(ConfiguredX11Keys, unittest.TestCase):
    prefix = "i3"
    wm_command = ["i3"]
    config_name, config_text, config_option = "i3.config", I3_CONFIG, "-c"
    chords = TAB_CHORDS


SWAY_CONFIG = """output HEADLESS-1 resolution 1920x1080
input type:keyboard repeat_delay 10000
workspace_auto_back_and_forth no
bindsym Mod1+Tab exec touch {marks}/alt-tab; workspace back_and_forth
bindsym Mod1+Escape exec touch {marks}/alt-escape
bindsym Control+Escape exec touch {marks}/ctrl-escape
bindsym --release Super_L exec touch {marks}/super
for_window [title="^{witness}$"] move container to workspace 2
"""


class Sway(DesktopKeys, unittest.TestCase):
    """Under sway: the other program sits on workspace 2, the session window on workspace 1;
    the desktop's Alt+Tab touches a file and goes back to the workspace before. Keys through
    wtype, which types keysyms over a keymap of its own, so the pages' key codes mean nothing
    here: what counts is what veskKey got, and that the pages' own handlers got nothing."""

    prefix = "sway"
    session_query = "?modes&names"
    # wtype sets Alt, Ctrl and Shift without key events of their own, and its key codes are its
    # own: the page's own events are compared by their key. It has one Super key only.
    page_sees_modifier_keys = False
    names = KEYS
    chords = {name: steps for name, steps in CHORDS.items() if "Super_R" not in name}

    @classmethod
    def start_desktop(cls):
        cls.marks = tempfile.mkdtemp(prefix="vesk-sway-marks-")
        os.chmod(cls.marks, 0o777)
        cls.desktop = SwayDesktop(SWAY_CONFIG.format(marks=cls.marks, witness=WITNESS_TITLE))

    @classmethod
    def stop_desktop(cls):
        if getattr(cls, "desktop", None) is not None:
            cls.desktop.stop()
        shutil.rmtree(cls.marks, ignore_errors=True)

    @classmethod
    def client_env(cls):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(cls.desktop.client_env())
        return env

    @classmethod
    def find_windows(cls):
        wait_until("the three windows", lambda: all(
            '"name": "%s"' % title in cls.desktop.message("-t", "get_tree")
            for title in (SESSION_TITLE, OTHER_TITLE, WITNESS_TITLE)))

    def focused_title(self):
        tree = json.loads(self.desktop.message("-t", "get_tree"))
        stack = [tree]
        while stack:
            node = stack.pop()
            if node.get("focused"):
                return node.get("name")
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return None

    def session_focused(self):
        return self.focused_title() == SESSION_TITLE

    def marks_set(self):
        return sorted(os.listdir(self.marks))

    def clear_marks(self):
        for name in os.listdir(self.marks):
            os.unlink(os.path.join(self.marks, name))

    def focus_session(self):
        self.desktop.message('[title="^%s$"] focus' % SESSION_TITLE)
        wait_until("the session window to have the focus", self.session_focused)
        self.clear_marks()

    def focus_witness_by_click(self):
        # The compositor's own focus command: what a click or the window raising itself does.
        self.desktop.message('[title="^%s$"] focus' % WITNESS_TITLE)
        wait_until("the other program to have the focus",
                   lambda: self.focused_title() == WITNESS_TITLE)
        self.clear_marks()

    # wtype makes a new virtual keyboard with a keymap of its own for each run, and the client
    # loses the first key press after it (a plain GTK window as well as ours): every step begins
    # with a Shift press for it to lose. A step whose effect is still missing is typed again.
    tries, try_wait = 3, 3

    def system_key_steps(self):
        return [["-M", "alt", "-k", "Tab", "-m", "alt"], ["-M", "alt", "-k", "Escape", "-m", "alt"],
                ["-M", "ctrl", "-k", "Escape", "-m", "ctrl"], ["-k", "Super_L"]]

    def text_step(self):
        return ["abc"]

    def control_escape_step(self):
        return ["-M", "ctrl", "-k", "Escape", "-m", "ctrl"]

    def alt_tab_step(self):
        return ["-M", "alt", "-k", "Tab", "-m", "alt"]

    def type_step(self, step):
        self.desktop.type("-k", "Shift_R", *step)

    def type_human(self, steps, pauses_before):
        # One run of wtype for the whole chord, so only its Shift is lost (see above).
        self.desktop.type("-k", "Shift_R", *wtype_arguments(steps, pauses_before))

    def typed_record(self, name, steps):
        # The Shift that wtype's new keyboard was to lose, where the client got it after all.
        record = super().typed_record(name, steps)
        while record[:1] and record[0] in ("page down Shift", "page up Shift"):
            record.pop(0)
        return record

    def control_escape_went_elsewhere(self, witnessed):
        # The compositor's own binding takes it.
        return lambda: "ctrl-escape" in self.marks_set()

    def assert_desktop_did_not_act(self):
        self.assertEqual(self.marks_set(), [], "the desktop's bindings fired")

    def test_the_compositor_taking_the_shortcuts_back_is_logged_once_and_its_keys_work(self):
        with self.artifacts_on_failure():
            for _ in range(2):
                self.focus_session()
                self.type_until(self.alt_tab_step(), self.calls_grew(self.pages(), 2),
                                "the session window to capture")
                # What Super+Esc does on GNOME: the compositor ends the inhibition.
                self.desktop.message("seat", "seat0", "shortcuts_inhibitor", "deactivate")
                wait_until("the log line", lambda: REFUSED_LINE in self.host.output())
                # The desktop's own Alt+Tab works again in the session window.
                calls = len(self.session.state()["calls"])
                self.type_until(self.alt_tab_step(), lambda: "alt-tab" in self.marks_set(),
                                "the desktop's Alt+Tab binding")
                time.sleep(SETTLE)
                self.assertEqual(self.session.state()["calls"][calls:], [])
                # Away and back: the window asks anew (the loop's next round captures again).
                self.focus_witness_by_click()
            self.assertEqual(self.host.output().count(REFUSED_LINE), 1,
                             "the line is written once per window")


# Keysyms for mutter's remote-desktop keys.
XK_ESCAPE, XK_TAB, XK_RETURN, XK_CONTROL_L, XK_ALT_L, XK_X = (0xFF1B, 0xFF09, 0xFF0D, 0xFFE3,
                                                               0xFFE9, 0x78)


class GnomeShell(unittest.TestCase):
    """Under GNOME Shell (headless, Wayland): a key held in the session window when the screen
    locks gets its "up" on the page. The lock screen takes the keyboard from the window
    (wl_keyboard.leave) while the window stays activated and its shortcut inhibitor is not told
    inactive. The shell here never grants the inhibition (its question to the user does not come
    up for keys typed through the remote-desktop interface), so the held key is Ctrl+Esc, which
    GNOME does not bind and the session page gets all the same."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vesk-gnome-test-")
        cls.server = DevServer()
        cls.desktop = None
        cls.host = None
        try:
            cls.desktop = GnomeShellDesktop()
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            env.update(cls.desktop.client_env())
            env.update({"NO_AT_BRIDGE": "1", "LOCALAPPDATA": cls.folder})
            base = cls.server.base + "/e2e/case/keys/gnome"
            cls.host = Launched([ARGS.key_host, base + "/session", base + "/other"], env,
                                cls.folder, "host")
            cls.session = Page(cls.server, "gnome-session")
            cls.other = Page(cls.server, "gnome-other")
            cls.server.wait_report(cls.session.key)
            cls.server.wait_report(cls.other.key)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.host is not None:
            cls.host.stop()
        if cls.desktop is not None:
            cls.desktop.stop()
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def pages(self):
        return self.session.state(), self.other.state()

    def focus_session(self):
        """GNOME starts in its overview (Escape leaves it) with no window focused. Its own
        Alt+Tab picks the other window; its switcher, given the keys this way, stays open until
        Return picks the window."""
        self.desktop.tap(XK_ESCAPE)
        for _ in range(10):
            before = [page["seen"].count("up KeyX") for page in self.pages()]
            self.desktop.tap(XK_X)
            time.sleep(SETTLE)
            if self.session.state()["seen"].count("up KeyX") > before[0]:
                return
            self.desktop.key(XK_ALT_L, True)
            self.desktop.tap(XK_TAB)
            self.desktop.key(XK_ALT_L, False)
            self.desktop.tap(XK_RETURN)
            time.sleep(SETTLE)
        self.fail("the session window never got the focus")

    def test_a_key_held_when_the_screen_locks_gets_its_up_on_the_page(self):
        try:
            self.focus_session()
            before = self.session.state()["calls"]
            self.desktop.key(XK_CONTROL_L, True)
            self.desktop.key(XK_ESCAPE, True)
            wait_until("the held key's key-down on the page",
                       lambda: self.session.state()["calls"][len(before):] == ["down Escape"])
            self.desktop.lock()
            wait_until("the screen to lock", self.desktop.locked)
            wait_until("the held key's up on the page", lambda: self.session.state()["calls"][
                len(before):] == ["down Escape", "up Escape"])
            self.desktop.key(XK_ESCAPE, False)
            self.desktop.key(XK_CONTROL_L, False)
            typed = self.pages()
            self.desktop.tap(XK_X)
            time.sleep(SETTLE)
            self.assertEqual(self.pages(), typed, "keys typed on the lock screen reached a page")
        except BaseException:
            sys.stderr.write("\n--- host:\n%s\n--- shell:\n%s\n--- pages: %s\n" % (
                self.host.output()[-3000:], self.desktop.log()[-3000:], self.pages()))
            raise


def main():
    global ARGS
    ARGS, rest = e2e_test.parse_options({"--key-host": "the built e2e_key_host",
                                         "--witness": "the built e2e_key_witness"})
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
