#!/usr/bin/env python3
"""System keys end to end on Linux: a host with a registered session window and another window,
the key capture on, keys typed with xdotool into the window that has the focus. Each page
reports what its window.veskKey was called with and what its own key handlers saw; a plain "x"
typed last shows that every earlier key has been handled."""
import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
import x11  # noqa: E402
from e2e_test import DevServer, Program, VirtualDisplay, wait_until, xdotool  # noqa: E402
from human_typing import HumanSpeedKeys, type_with_keyboard  # noqa: E402
from keyboard import MARKER, Keyboard, Page, focus, send  # noqa: E402

ARGS = None
SESSION_TITLE = "Vesk Sitzung Tasten"
OTHER_TITLE = "Vesk Haupt Tasten"
SYSTEM_CODES = ("Tab", "Escape", "MetaLeft", "MetaRight")


class KeyCapture(HumanSpeedKeys, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()
        cls.server = DevServer()
        cls.keyboard = Keyboard(cls.display.name)
        # A key held through a pause of a person's typing must not repeat.
        with x11.Display(cls.display.name) as display:
            display.auto_repeat_off()
        base = cls.server.base + "/e2e/case/keys/run1"
        # ?modes: the tests switch whether Tab may move the focus out of the session page.
        cls.host = Program(cls.display,
                           [ARGS.key_host, base + "/session?modes", base + "/other"])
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
        focus(self.display, window, page)

    def focus_session(self):
        self.focus(self.session_window, self.session)

    def type_human(self, steps, pauses_before):
        type_with_keyboard(self.keyboard, steps, pauses_before)

    def artifacts_on_failure(self):
        return self.screenshot_on_failure()

    def check_chords_at_human_speed(self, mode):
        self.addCleanup(self.set_tab_mode, "keeps")
        super().check_chords_at_human_speed(mode)

    def test_a_plain_tab_that_moves_the_focus_out_of_the_page_loses_no_key_up(self):
        """Tab and Shift+Tab on a page with nothing to focus move the focus out of the web
        content; the page still gets their key-ups, and the next Alt+Tab, typed slowly, is
        captured."""
        with self.screenshot_on_failure():
            self.set_tab_mode("moves")
            self.addCleanup(self.set_tab_mode, "keeps")
            self.focus_session()
            calls, seen, _ = self.type(self.session, "key --clearmodifiers Tab", "keydown shift",
                                       "keydown Tab", "keyup Tab", "keyup shift")
            self.assertEqual(calls, [])
            self.assertEqual(seen, ["down Tab", "up Tab", "down ShiftLeft", "down Tab", "up Tab",
                                    "up ShiftLeft"])
            before = self.session.state()
            for step in ("keydown Alt_L", "keydown Tab", "keyup Tab", "keyup Alt_L"):
                xdotool(self.display, *step.split())
                time.sleep(0.3)
            self.type(self.session)  # the marker: every key before it has been handled
            after = self.session.state()
            self.assertEqual(after["calls"][len(before["calls"]):], ["down Tab", "up Tab"])
            self.assertEqual(after["seen"][len(before["seen"]):-2], ["down AltLeft", "up AltLeft"])

    def type(self, page, *steps):
        """Sends xdotool's key steps and then the marker key to the focused window; returns
        what each page got meanwhile as (calls, seen) of the focused page and the other page's
        calls."""
        other = self.other if page is self.session else self.session
        before, other_before = page.state(), other.state()
        for step in steps:
            send(self.display, self.keyboard, step)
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

    def test_a_desktop_that_keeps_the_bare_windows_key_is_named_once_in_the_log(self):
        """KWin acts on a bare Windows key through any grab: a capturing session window under a
        window manager that says it is KWin writes one line (here a stand-in says so on the bare
        X server)."""
        line = ("Die Windows-Taste bleibt beim Desktop (KWin): eine Fensterregel \"Globale "
                "Kurzbefehle ignorieren\" für vesktech gibt sie frei")
        with self.screenshot_on_failure(), x11.Display(self.display.name) as display:
            self.assertNotIn(line, self.host.errors())
            display.announce_window_manager("KWin")
            for _ in range(2):
                self.focus(self.other_window, self.other)
                self.focus_session()
                self.type(self.session, "key alt+Tab")
            self.assertEqual(self.host.errors().count(line), 1, self.host.errors())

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

    def test_a_held_key_ends_on_the_page_when_its_window_stops_being_active(self):
        with self.screenshot_on_failure():
            self.focus(self.session_window, self.session)
            before = len(self.session.state()["calls"])

            def calls():
                return self.session.state()["calls"][before:]

            send(self.display, self.keyboard, "press Super_L")
            wait_until("the key-down", lambda: calls() == ["down MetaLeft"])
            self.focus(self.other_window, self.other)
            wait_until("the key-up once the window is no longer active",
                       lambda: calls() == ["down MetaLeft", "up MetaLeft"])
            other_calls, seen, elsewhere = self.type(self.other, "release Super_L")
            # The key's own key-up goes nowhere: not to the page again, nor to the other window.
            self.assertEqual(elsewhere, [])
            self.assertEqual(other_calls, [])
            self.assertNotIn("up MetaLeft", seen)

    def test_a_key_ended_when_its_window_stopped_being_active_is_not_ended_again(self):
        with self.screenshot_on_failure():
            self.focus(self.session_window, self.session)
            before = len(self.session.state()["calls"])

            def calls():
                return self.session.state()["calls"][before:]

            for step in ("keydown alt", "keydown Tab"):
                send(self.display, self.keyboard, step)
            wait_until("the key-down", lambda: calls() == ["down Tab"])
            self.focus(self.other_window, self.other)
            wait_until("the key-up once the window is no longer active",
                       lambda: calls() == ["down Tab", "up Tab"])
            self.type(self.other, "keyup Tab", "keyup alt")
            self.focus(self.session_window, self.session)
            # A plain Tab is the page's own; the Tab forwarded before has ended already.
            later, seen, _ = self.type(self.session, "key Tab")
            self.assertEqual(later, [])
            self.assertEqual(seen, ["down Tab", "up Tab"])

    def screenshot_on_failure(self):
        return e2e_test.EndToEnd.screenshot_on_failure(self, self.host)


class SessionWindowLeavingTheServer(unittest.TestCase):
    """A session window whose page goes elsewhere: keys go only to pages of the server's origin,
    and a key-up never reaches a later document than its key-down did. "localhost" is the
    development server under another origin than 127.0.0.1."""

    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()
        cls.server = DevServer()
        cls.keyboard = Keyboard(cls.display.name)

    @classmethod
    def tearDownClass(cls):
        cls.keyboard.close()
        cls.server.stop()
        cls.display.stop()

    def start_host(self, run, session_query):
        # The pages of "another origin" below are the server's under the name localhost: a
        # listed origin, so the session window shows them (never trusting them).
        os.environ["VESK_KEY_HOST_ORIGINS"] = self.server.base.replace("//127.0.0.1:",
                                                                        "//localhost:")
        base = self.server.base + "/e2e/case/keys/" + run
        host = Program(self.display, [ARGS.key_host, base + "/session?" + session_query,
                                      base + "/other"])
        self.addCleanup(host.stop)
        self.host = host
        return host.window(SESSION_TITLE), base

    def marker_state(self, window, page):
        """What the page got up to and with a typed marker key."""
        before = page.markers()
        xdotool(self.display, "key", "x")
        return wait_until("the marker key", lambda: (
            lambda state: state if page.markers(state) > before else None)(page.state()))

    def test_a_session_window_sent_to_another_origin_gets_no_keys_and_the_page_sees_them(self):
        foreign = self.server.base.replace("//127.0.0.1:", "//localhost:") + "/e2e/case/keys/run2/fremd"
        window, _ = self.start_host("run2", "goto=" + urllib.parse.quote(foreign, safe=""))
        page = Page(self.server, "run2-fremd")
        with self.screenshot_on_failure():
            self.server.wait_report(page.key)
            focus(self.display, window, page)
            before = page.state()
            for step in ("key alt+Tab", "key alt+Escape", "key ctrl+Escape", "tap Super_L"):
                send(self.display, self.keyboard, step)
            after = self.marker_state(window, page)
            self.assertEqual(after["calls"], [], "no key went to the page of another origin")
            seen = after["seen"][len(before["seen"]):]
            # Not withheld: the keys went on as if no session window were in front.
            self.assertIn("down Tab", seen)
            self.assertEqual(seen.count("down Escape"), 2)
            # WebKit names the left Windows key's code "OSLeft".
            self.assertTrue({"down MetaLeft", "down OSLeft"} & set(seen), seen)

    def test_a_key_up_never_reaches_the_document_after_its_key_down(self):
        base = self.server.base + "/e2e/case/keys/run3"
        window, _ = self.start_host(
            "run3", "away=" + urllib.parse.quote(base + "/zweite", safe=""))
        first, second = Page(self.server, "run3-session"), Page(self.server, "run3-zweite")
        with self.screenshot_on_failure():
            self.server.wait_report(first.key)
            focus(self.display, window, first)
            # The key-down goes to the first page, which then leaves for a second page of the
            # same origin before the key comes up.
            xdotool(self.display, "keydown", "super")
            wait_until("the second page", lambda: self.server.report(second.key))
            xdotool(self.display, "keyup", "super")
            after = self.marker_state(window, second)
            self.assertEqual(first.state()["calls"], ["down MetaLeft"])
            self.assertEqual(after["calls"], [], "the key-up of another document's key-down")
            self.assertFalse({"up MetaLeft", "up OSLeft"} & set(after["seen"]), after["seen"])

    def test_a_host_key_script_never_runs_in_a_later_document(self):
        """The host's key-up for a document, evaluated after a later one committed (WebKit runs
        a script in whatever document it finds), does nothing there; the later document's own
        key-up reaches its page (veskTestLateKeys of e2e_key_host)."""
        base = self.server.base + "/e2e/case/keys/"
        foreign = self.server.base.replace("//127.0.0.1:", "//localhost:") + "/e2e/case/keys/"
        for run, later in (("run5", base + "run5/zweite"), ("run6", foreign + "run6/fremd")):
            with self.subTest(later=later):
                self.start_host(run, "late=" + urllib.parse.quote(later, safe=""))
                first = Page(self.server, run + "-session")
                second = Page(self.server, run + "-" + later.rsplit("/", 1)[1])
                with self.screenshot_on_failure():
                    calls = wait_until("the later document's key-up", lambda: (
                        lambda calls: calls if "up MetaRight" in calls else None)(
                            second.state()["calls"]))
                    self.assertEqual(calls, ["up MetaRight"])
                    self.assertEqual(first.state()["calls"], [])

    def test_keys_typed_in_a_frame_of_the_server_go_to_the_top_page(self):
        base = self.server.base + "/e2e/case/keys/run4"
        window, _ = self.start_host("run4", "frame=" + urllib.parse.quote(base + "/frame", safe=""))
        top, frame = Page(self.server, "run4-session"), Page(self.server, "run4-frame")
        with self.screenshot_on_failure():
            self.server.wait_report(frame.key)
            focus(self.display, window, frame)
            for step in ("key alt+Tab", "tap Super_L"):
                send(self.display, self.keyboard, step)
            after = self.marker_state(window, frame)
            self.assertEqual(wait_until("the top page's calls", lambda: (
                lambda calls: calls if len(calls) >= 4 else None)(top.state()["calls"])),
                ["down Tab", "up Tab", "down MetaLeft", "up MetaLeft"])
            self.assertEqual(after["calls"], [], "the frame's own veskKey")
            self.assertEqual([event for event in after["seen"] if event.split()[1] in
                              SYSTEM_CODES + ("OSLeft",)], [], after["seen"])

    def screenshot_on_failure(self):
        return e2e_test.EndToEnd.screenshot_on_failure(self, self.host)


def main():
    global ARGS
    ARGS, rest = e2e_test.parse_options({"--key-host": "the built e2e_key_host"})
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
