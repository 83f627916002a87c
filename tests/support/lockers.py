"""Real X11 screen lockers as people run them, for the key tests: each started on a display, and
a way to see that it holds the keyboard.

Whether a locker has locked is seen from outside on a connection of the test's own: a locker
grabs the keyboard on a window of its own, and the window that had the focus then gets a
FocusOut of the grab (a grab on the focused window itself, as the program's own capture takes,
gives none)."""
import ctypes
import ctypes.util
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

_X = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
_X.XOpenDisplay.restype = ctypes.c_void_p
_X.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X.XCloseDisplay.argtypes = [ctypes.c_void_p]
_X.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_X.XPending.argtypes = [ctypes.c_void_p]
_X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]

_FOCUS_CHANGE_MASK = 1 << 21
_FOCUS_IN, _FOCUS_OUT = 9, 10
_NOTIFY_GRAB, _NOTIFY_UNGRAB = 1, 2


class _FocusEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("mode", ctypes.c_int),
                ("detail", ctypes.c_int)]


class GrabWatch:
    """Follows one window's focus events: whether another client's keyboard grab has taken the
    keyboard from it (and not given it back yet)."""

    def __init__(self, display_name, window):
        self._display = _X.XOpenDisplay(display_name.encode())
        if not self._display:
            raise RuntimeError("cannot open display " + display_name)
        _X.XSelectInput(self._display, int(window), _FOCUS_CHANGE_MASK)
        _X.XSync(self._display, 0)
        self.grabbed = False

    def taken(self):
        event = (ctypes.c_long * 24)()
        while _X.XPending(self._display) > 0:
            _X.XNextEvent(self._display, ctypes.byref(event))
            focus = _FocusEvent.from_buffer(event)
            if focus.type == _FOCUS_OUT and focus.mode == _NOTIFY_GRAB:
                self.grabbed = True
            elif focus.type == _FOCUS_IN and focus.mode == _NOTIFY_UNGRAB:
                self.grabbed = False
        return self.grabbed

    def close(self):
        _X.XCloseDisplay(self._display)


class Locker:
    """One locker process. `failures` are texts of its output that say it could not take the
    keyboard (at once or at its first try)."""

    name = None
    failures = ()

    def __init__(self, display_name, folder):
        self.display_name = display_name
        self.folder = folder
        self.log_path = os.path.join(folder, self.name + ".log")
        self._log = open(self.log_path, "wb")
        self.process = None

    def env(self):
        env = dict(os.environ, DISPLAY=self.display_name)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def start(self):
        self.process = subprocess.Popen(self.command(), env=self.env(), stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    def lock(self):
        """Locks the screen, as its user would."""
        self.start()

    def log(self):
        self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def failed(self):
        """Its own word that it could not take the keyboard, or its end."""
        text = self.log()
        said = [failure for failure in self.failures if failure in text]
        if said:
            return said
        if self.process is not None and self.process.poll() is not None:
            return ["ended with %d" % self.process.returncode]
        return []

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        if self.process is not None:
            self.process.wait(timeout=30)
        self._log.close()


class Slock(Locker):
    """Debian's slock carries file capabilities (to read the password file and keep the OOM
    killer away); a process whose bounding set lacks one of them (root in a container without
    CAP_SYS_RESOURCE, as here) cannot even start it. A copy without them locks the same way: as
    root it reads the password file anyway, and it only warns about the OOM killer."""

    name = "slock"
    failures = ("unable to grab",)

    def command(self):
        copy = os.path.join(self.folder, "slock")
        if not os.path.exists(copy):
            shutil.copyfile(shutil.which("slock"), copy)  # without extended attributes
            os.chmod(copy, 0o755)
        return [copy]


class I3lock(Locker):
    name = "i3lock"
    failures = ("Cannot grab", "cannot grab")

    def command(self):
        # In the foreground, so the test holds its process.
        return ["i3lock", "--nofork"]


class Xsecurelock(Locker):
    name = "xsecurelock"
    failures = ("Could not grab", "could not grab", "grab failed")

    def command(self):
        return ["xsecurelock"]


class Xscreensaver(Locker):
    """Its daemon refuses to run as root, so it runs as `nobody` (with a home of its own): the
    daemon starts first, and the lock is asked of it as its user asks, with
    xscreensaver-command."""

    name = "xscreensaver"
    failures = ("unable to grab", "locking aborted", "couldn't grab")
    USER = "nobody"

    def __init__(self, display_name, folder):
        super().__init__(display_name, folder)
        self.home = tempfile.mkdtemp(prefix="vesk-xscreensaver-")
        os.chmod(self.home, 0o755)
        with open(os.path.join(self.home, ".xscreensaver"), "w") as f:
            # No fading and no hacks: the lock itself is what counts.
            f.write("mode: blank\nfade: False\nunfade: False\nlock: True\nlockTimeout: 0:00:00\n"
                    "splash: False\ntimeout: 0:30:00\n")
        if os.geteuid() == 0:
            user = pwd.getpwnam(self.USER)
            os.chown(self.home, user.pw_uid, user.pw_gid)
            os.chown(os.path.join(self.home, ".xscreensaver"), user.pw_uid, user.pw_gid)

    def as_user(self, command):
        return (["runuser", "-u", self.USER, "--"] if os.geteuid() == 0 else []) + command

    def env(self):
        env = super().env()
        env.update(HOME=self.home, USER=self.USER, LOGNAME=self.USER)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def command(self):
        return self.as_user(["xscreensaver", "-no-splash", "-verbose"])

    def ask(self, *arguments):
        return subprocess.run(self.as_user(["xscreensaver-command", *arguments]), env=self.env(),
                              capture_output=True, text=True, timeout=30)

    def start(self):
        super().start()
        deadline = time.monotonic() + 60
        while self.ask("-time").returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the xscreensaver daemon did not start: " + self.log())
            time.sleep(0.2)

    def lock(self):
        done = self.ask("-lock")
        if done.returncode != 0:
            raise AssertionError("xscreensaver-command -lock: " + done.stdout + done.stderr)

    def stop(self):
        super().stop()
        shutil.rmtree(self.home, ignore_errors=True)


LOCKERS = {locker.name: locker for locker in (Slock, Xscreensaver, I3lock, Xsecurelock)}


def available(locker):
    """Whether the locker's programs are installed."""
    return shutil.which(locker.name) is not None
