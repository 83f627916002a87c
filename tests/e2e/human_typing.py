"""Keys typed as a person types them: each key pressed and released on its own, with a pause of
50 to 600 ms before every step, and what the session page must have recorded for them
(pages/keys.html keeps its own key events and its veskKey calls, with their modifiers, in one
record).

A chord is a list of steps ("+Alt_L" presses a key, "-Alt_L" releases it). The captured chords
go to veskKey, the plain keys that share their keys go to the page's own handlers."""
import random
import time

from e2e_test import wait_until

# The captured chords, also with the modifier released first, and the plain keys that share
# their keys.
CHORDS = {
    "Alt+Tab": ["+Alt_L", "+Tab", "-Tab", "-Alt_L"],
    "Alt+Tab, Alt released first": ["+Alt_L", "+Tab", "-Alt_L", "-Tab"],
    "Alt+Shift+Tab": ["+Alt_L", "+Shift_L", "+Tab", "-Tab", "-Shift_L", "-Alt_L"],
    "Alt+Esc": ["+Alt_L", "+Escape", "-Escape", "-Alt_L"],
    "Ctrl+Esc": ["+Control_L", "+Escape", "-Escape", "-Control_L"],
    "Ctrl+Esc, Ctrl released first": ["+Control_L", "+Escape", "-Control_L", "-Escape"],
    "Super_L": ["+Super_L", "-Super_L"],
    "Super_R": ["+Super_R", "-Super_R"],
    "Tab": ["+Tab", "-Tab"],
    "Shift+Tab": ["+Shift_L", "+Tab", "-Tab", "-Shift_L"],
    "Escape": ["+Escape", "-Escape"],
    "Alt": ["+Alt_L", "-Alt_L"],
    "Alt+Tab after a plain Tab": ["+Tab", "-Tab", "+Alt_L", "+Tab", "-Tab", "-Alt_L"],
}

CODES = {"Alt_L": "AltLeft", "Shift_L": "ShiftLeft", "Control_L": "ControlLeft", "Tab": "Tab",
         "Escape": "Escape", "Super_L": "MetaLeft", "Super_R": "MetaRight", "x": "KeyX"}
# The page's own events by their key (pages/keys.html with ?names), where the typing tool's key
# codes are its own.
KEYS = dict(CODES, Alt_L="Alt", Shift_L="Shift", Control_L="Control", x="x")
# Typed after every chord: once the page has its key-up, every key before it has been handled.
MARKER = ["+x", "-x"]
MODIFIERS = {"Alt_L": "alt", "Control_L": "ctrl", "Shift_L": "shift", "Super_L": "meta",
             "Super_R": "meta"}
ORDER = ("alt", "ctrl", "shift", "meta")


def pauses(seed, count):
    """The pauses before each step, in seconds: the same for the same seed."""
    chooser = random.Random(seed)
    return [chooser.uniform(0.05, 0.6) for _ in range(count)]


def expected_record(steps, page_sees_modifier_keys=True, names=CODES):
    """What the session page records for the steps: its own key events and the veskKey calls,
    each with the modifiers held as a KeyboardEvent of that key carries them (a modifier key's
    own key-down counts it as held, its key-up as released); the page's own events of Alt, Ctrl
    and Shift without them (see comparable()). Tab with Alt, Escape with Alt or
    Ctrl and either Super key go to veskKey, their key-up where their key-down went.
    `page_sees_modifier_keys` is false where the typing tool sets modifiers without key events
    of their own (wtype)."""
    held = set()
    forwarded = set()
    record = []
    for step in steps:
        down, key = step[0] == "+", step[1:]
        modifier = MODIFIERS.get(key)
        if modifier is not None and key not in ("Super_L", "Super_R"):
            if page_sees_modifier_keys:
                record.append(_entry("page", down, key, (), names))
            if down:
                held.add(key)
            else:
                held.discard(key)
            continue
        if down:
            holding = {MODIFIERS[k] for k in held}
            captured = (key in ("Super_L", "Super_R") or
                        (key == "Tab" and "alt" in holding) or
                        (key == "Escape" and holding & {"alt", "ctrl"}))
            if captured:
                forwarded.add(key)
        else:
            captured = key in forwarded
            forwarded.discard(key)
        if key in ("Super_L", "Super_R"):
            if down:
                held.add(key)
            else:
                held.discard(key)
        record.append(_entry("vesk" if captured else "page", down, key, held,
                             CODES if captured else names))
    return record


def comparable(record, names=CODES):
    """The page's record as expected_record() has it: the page's own events of Alt, Ctrl and
    Shift keep no modifiers, since the engine's are its own (WebKitGTK gives a modifier key's own
    event the state from before it, and Shift pressed under Alt comes with Shift)."""
    plain = {names[key] for key in ("Alt_L", "Shift_L", "Control_L")}
    kept = []
    for entry in record:
        words = entry.split()
        if words[0] == "page" and words[2] in plain:
            entry = " ".join(words[:3])
        kept.append(entry)
    return kept


def _entry(kind, down, key, held, names):
    modifiers = {MODIFIERS[k] for k in held}
    return "%s %s %s%s" % (kind, "down" if down else "up", names[key],
                           "".join(" +" + name for name in ORDER if name in modifiers))


def wtype_arguments(steps, pauses_before):
    """The steps as one run of wtype: modifiers through its modifier options (it sends no key
    event for them), other keys pressed and released by keysym, each after its pause."""
    arguments = []
    names = {"Alt_L": "alt", "Control_L": "ctrl", "Shift_L": "shift"}
    for step, pause in zip(steps, pauses_before):
        arguments += ["-s", str(int(pause * 1000))]
        down, key = step[0] == "+", step[1:]
        if key in names:
            arguments += ["-M" if down else "-m", names[key]]
        else:
            arguments += ["-P" if down else "-p", key]
    return arguments


class HumanSpeedKeys:
    """The human-speed cases, for a test class that has `server`, `session` (the session page, a
    keyboard.Page of pages/keys.html opened with ?modes), focus_session() and
    type_human(steps, pauses_before). Every chord on a page that keeps Tab and on one that lets
    it move the focus out of the web content."""

    page_sees_modifier_keys = True
    names = CODES
    chords = CHORDS

    def set_tab_mode(self, mode):
        self.server.put_report(self.session.key + "-mode", mode)
        wait_until("the page to follow the mode " + mode,
                   lambda: self.session.state().get("tab") == mode)

    def record_since(self, before):
        return self.session.state().get("record", [])[before:]

    def typed_record(self, name, steps):
        """Types the chord and the marker at human speed; what the page recorded for them."""
        before = len(self.session.state().get("record", []))
        typed = steps + MARKER
        self.type_human(typed, pauses(name, len(typed)))
        marker_up = "page up " + self.names["x"]
        wait_until("the marker's key-up after " + name,
                   lambda: marker_up in self.record_since(before))
        return comparable(self.record_since(before), self.names)

    def check_chords_at_human_speed(self, mode):
        self.set_tab_mode(mode)
        self.focus_session()
        for name, steps in self.chords.items():
            with self.subTest(chord=name, tab=mode):
                expected = expected_record(steps + MARKER, self.page_sees_modifier_keys,
                                           self.names)
                self.assertEqual(self.typed_record(name, steps), expected)

    def test_chords_at_human_speed_on_a_page_that_keeps_tab(self):
        with self.artifacts_on_failure():
            self.check_chords_at_human_speed("keeps")

    def test_chords_at_human_speed_on_a_page_that_lets_tab_move_the_focus(self):
        with self.artifacts_on_failure():
            self.check_chords_at_human_speed("moves")


def type_with_keyboard(keyboard, steps, pauses_before):
    """Types the steps through XTEST (keyboard.Keyboard), each after its pause."""
    for step, pause in zip(steps, pauses_before):
        time.sleep(pause)
        keyboard.change(step[1:], step[0] == "+")
