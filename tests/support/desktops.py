"""Real desktops for the key tests, started by the tests themselves: a window manager on a
virtual X display, a Wayland compositor with its headless backend, and a stand-in for a screen
locker that takes the keyboard the way lockers do."""
import ctypes
import ctypes.util
import os
import pwd
import shutil
import subprocess
import tempfile
import time

from services import start_display


class X11Desktop:
    """A virtual X display with a window manager. `command` is the window manager's command
    line; xfwm4 keeps its settings behind D-Bus, so it runs inside a session bus of its own."""

    def __init__(self, command, width=1920, height=1080):
        self.home = tempfile.mkdtemp(prefix="vesk-desktop-")
        self.display, self.name = start_display(width, height)
        env = dict(os.environ, DISPLAY=self.name, HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"))
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.log_path = os.path.join(self.home, "wm.log")
        self._log = open(self.log_path, "wb")
        self.wm = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=self._log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self._wait_for_window_manager()

    def _wait_for_window_manager(self):
        """A window manager announces itself on the root window (_NET_SUPPORTING_WM_CHECK)."""
        env = dict(os.environ, DISPLAY=self.name)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.wm.poll() is not None:
                raise RuntimeError("the window manager ended: " + self.log())
            done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                  capture_output=True, text=True)
            if "window id" in done.stdout:
                return
            time.sleep(0.1)
        raise RuntimeError("the window manager did not start: " + self.log())

    def log(self):
        self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        _end_group(self.wm)
        self._log.close()
        self.display.terminate()
        self.display.wait(timeout=30)
        shutil.rmtree(self.home, ignore_errors=True)


class SwayDesktop:
    """sway with its headless backend and the given configuration text. sway refuses to run as
    root, so under root it runs as the unprivileged user `nobody`; the folder that holds its
    sockets is then that user's, and the test's clients (running as root) use it as their
    runtime folder too, since the browser's sandbox offers a page's process only the Wayland
    socket found in the runtime folder."""

    USER = "nobody"

    def __init__(self, config_text):
        self.home = tempfile.mkdtemp(prefix="vesk-sway-")
        os.chmod(self.home, 0o755)
        self.runtime = os.path.join(self.home, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.config = os.path.join(self.home, "config")
        with open(self.config, "w") as f:
            f.write(config_text)
        os.chmod(self.config, 0o644)
        command = ["sway", "--config", self.config]
        if os.geteuid() == 0:
            user = pwd.getpwnam(self.USER)
            os.chown(self.runtime, user.pw_uid, user.pw_gid)
            command = ["runuser", "-u", self.USER, "--"] + command
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "XDG_RUNTIME_DIR": self.runtime, "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self.log_path = os.path.join(self.home, "sway.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.socket = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.socket is None:
            if self.process.poll() is not None:
                raise RuntimeError("sway ended: " + self.log())
            names = os.listdir(self.runtime)
            ipc = [name for name in names if name.startswith("sway-ipc.")]
            if "wayland-1" in names and ipc:
                self.socket = os.path.join(self.runtime, ipc[0])
            else:
                time.sleep(0.1)
        if self.socket is None:
            raise RuntimeError("sway did not start: " + self.log())

    def client_env(self):
        """What a client of this compositor needs, beside the environment it already has."""
        return {"WAYLAND_DISPLAY": "wayland-1", "XDG_RUNTIME_DIR": self.runtime,
                "GDK_BACKEND": "wayland"}

    def message(self, *args):
        done = subprocess.run(["swaymsg", "--socket", self.socket, *args], capture_output=True,
                              text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError("swaymsg %s: %s%s" % (" ".join(args), done.stdout, done.stderr))
        return done.stdout

    def type(self, *args):
        """wtype with these arguments, on the compositor's virtual keyboard."""
        env = dict(os.environ, WAYLAND_DISPLAY="wayland-1", XDG_RUNTIME_DIR=self.runtime)
        env.pop("DISPLAY", None)
        done = subprocess.run(["wtype", *args], env=env, capture_output=True, text=True,
                              timeout=60)
        if done.returncode != 0:
            raise AssertionError("wtype %s: %s" % (" ".join(args), done.stderr))

    def log(self):
        self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        _end_group(self.process)
        self._log.close()
        shutil.rmtree(self.home, ignore_errors=True)


def _end_group(process):
    """Ends a process started in a session of its own, with whatever it started (a session bus
    and its services)."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, 15)
        except ProcessLookupError:
            pass
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, 9)
        process.wait(timeout=30)


_X = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
_X.XOpenDisplay.restype = ctypes.c_void_p
_X.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X.XCloseDisplay.argtypes = [ctypes.c_void_p]
_X.XDefaultRootWindow.restype = ctypes.c_ulong
_X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_X.XCreateWindow.restype = ctypes.c_ulong
_X.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                             ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                             ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
_X.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_X.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                             ctypes.c_int, ctypes.c_ulong]
_X.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_X.XPending.argtypes = [ctypes.c_void_p]
_X.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]


class _SetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


_INPUT_ONLY, _CW_OVERRIDE_REDIRECT, _CW_EVENT_MASK = 2, 1 << 9, 1 << 11
_KEY_PRESS_MASK, _KEY_RELEASE_MASK = 1 << 0, 1 << 1
_GRAB_MODE_ASYNC, _GRAB_SUCCESS, _KEY_PRESS = 1, 0, 2


class ScreenLocker:
    """Takes the keyboard as X11 screen lockers do: it maps a window that bypasses the window
    manager, then asks for the keyboard again and again for about a second (a window manager
    may still hold a grab of its own), and gives up when it cannot get it. xtrlock, Debian's
    smallest locker, works exactly so, but it refuses to run for an account without a password
    (the tests run as root), so this is its stand-in."""

    def __init__(self, display_name):
        self._display = _X.XOpenDisplay(display_name.encode())
        if not self._display:
            raise RuntimeError("cannot open display " + display_name)
        self.locked = False

    def lock(self, tries=100, interval=0.01):
        """True when it got the keyboard."""
        attributes = _SetWindowAttributes()
        attributes.override_redirect = 1
        attributes.event_mask = _KEY_PRESS_MASK | _KEY_RELEASE_MASK
        root = _X.XDefaultRootWindow(self._display)
        window = _X.XCreateWindow(self._display, root, 0, 0, 1, 1, 0, 0, _INPUT_ONLY, None,
                                  _CW_OVERRIDE_REDIRECT | _CW_EVENT_MASK,
                                  ctypes.byref(attributes))
        _X.XMapWindow(self._display, window)
        _X.XSync(self._display, 0)
        for _ in range(tries):
            if _X.XGrabKeyboard(self._display, window, 0, _GRAB_MODE_ASYNC, _GRAB_MODE_ASYNC,
                                0) == _GRAB_SUCCESS:
                _X.XSync(self._display, 0)
                self.locked = True
                return True
            time.sleep(interval)
        return False

    def key_presses(self):
        """How many key presses reached the locker since the last call."""
        count = 0
        event = (ctypes.c_long * 24)()
        while _X.XPending(self._display) > 0:
            _X.XNextEvent(self._display, ctypes.byref(event))
            if ctypes.c_int.from_buffer(event).value == _KEY_PRESS:
                count += 1
        return count

    def close(self):
        """Unlocks: the keyboard and the window go with the connection."""
        _X.XCloseDisplay(self._display)


_GNOME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gnome")

_SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""


class GnomeShellDesktop:
    """GNOME Shell with its headless Wayland backend and a virtual monitor, started by the test:
    a system bus of its own (this machine runs none; the shell's session code and its lock
    screen ask it), a stand-in there for the display manager's version (without it the shell
    offers no lock screen), and the shell in a session bus of its own. Keys go in through
    mutter's remote-desktop interface (gnome/remote_desktop_keys.js); wtype works only on
    wlroots compositors."""

    def __init__(self, width=1920, height=1080):
        self.home = tempfile.mkdtemp(prefix="vesk-gnome-")
        self.runtime = os.path.join(self.home, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.log_path = os.path.join(self.home, "gnome.log")
        self._log = open(self.log_path, "wb")
        self._processes = []
        self.keys = None
        try:
            self._start_all(width, height)
        except BaseException:
            # Whatever started so far ends with it: no bus or shell outlives a failed start.
            self.stop()
            raise

    def _start_all(self, width, height):
        socket = os.path.join(self.home, "system_bus")
        config = os.path.join(self.home, "system_bus.conf")
        with open(config, "w") as f:
            f.write(_SYSTEM_BUS_CONFIG.format(socket=socket))
        self.system_bus = "unix:path=" + socket
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                "XDG_RUNTIME_DIR": self.runtime, "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus,
                "XDG_CONFIG_HOME": os.path.join(self.home, "config"), "LANG": "C.UTF-8"}
        self._start(["dbus-daemon", "--nofork", "--config-file=" + config], base)
        self._wait("the system bus", lambda: os.path.exists(socket))
        self._start(["gjs", os.path.join(_GNOME, "display_manager.js")], base)
        self._wait("the display manager's stand-in", lambda: subprocess.run(
            ["gdbus", "introspect", "--system", "--dest", "org.gnome.DisplayManager",
             "--object-path", "/org/gnome/DisplayManager/Manager"], env=base,
            capture_output=True).returncode == 0)
        address_file = os.path.join(self.home, "session_bus")
        # Keys held through a pause must not repeat in the clients.
        script = ('echo "$DBUS_SESSION_BUS_ADDRESS" > %s; '
                  'gsettings set org.gnome.desktop.peripherals.keyboard repeat false; '
                  'exec gnome-shell --headless --wayland --virtual-monitor %dx%d'
                  % (address_file, width, height))
        self._start(["dbus-run-session", "--", "sh", "-c", script], base)
        self._wait("the session bus", lambda: os.path.exists(address_file) and
                   open(address_file).read().strip())
        with open(address_file) as f:
            self.session_bus = f.read().strip()
        self._wait("GNOME Shell", lambda: os.path.exists(os.path.join(self.runtime, "wayland-0"))
                   and all(self.call(name, path, "org.freedesktop.DBus.Peer.Ping",
                                     check=False) is not None
                           for name, path in (("org.gnome.Shell", "/org/gnome/Shell"),
                                              ("org.gnome.Mutter.RemoteDesktop",
                                               "/org/gnome/Mutter/RemoteDesktop"))))
        # Started: it says so once its interface is up, the lock screen's among it.
        self._wait("GNOME Shell's start", lambda: "GNOME Shell started" in self.log())
        self.keys = subprocess.Popen(["gjs", os.path.join(_GNOME, "remote_desktop_keys.js")],
                                     env=self.session_env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self._log, text=True)
        if self.keys.stdout.readline().strip() != "ready":
            raise RuntimeError("no remote-desktop session: " + self.log())

    def _start(self, command, env):
        self._processes.append(subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                                stdout=self._log, stderr=subprocess.STDOUT,
                                                start_new_session=True))

    def _wait(self, what, probe):
        deadline = time.monotonic() + 60
        while not probe():
            for process in self._processes:
                if process.poll() is not None:
                    raise RuntimeError("%s: %s ended: %s" % (what, process.args[0], self.log()))
            if time.monotonic() > deadline:
                raise RuntimeError("%s did not start: %s" % (what, self.log()))
            time.sleep(0.1)

    def session_env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                "XDG_RUNTIME_DIR": self.runtime, "DBUS_SESSION_BUS_ADDRESS": self.session_bus,
                "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus}

    def client_env(self):
        """What a client of the shell needs, beside the environment it already has."""
        return {"WAYLAND_DISPLAY": "wayland-0", "XDG_RUNTIME_DIR": self.runtime,
                "GDK_BACKEND": "wayland", "DBUS_SESSION_BUS_ADDRESS": self.session_bus}

    def call(self, destination, path, method, *arguments, check=True):
        """A method of the session bus by gdbus; its printed answer, or None when it failed
        and check is false."""
        done = subprocess.run(["gdbus", "call", "--session", "--dest", destination,
                               "--object-path", path, "--method", method, *arguments],
                              env=self.session_env(), capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            if check:
                raise AssertionError("%s: %s" % (method, done.stderr.strip()))
            return None
        return done.stdout.strip()

    def key(self, keysym, down):
        self.keys.stdin.write("%d %d\n" % (keysym, 1 if down else 0))
        self.keys.stdin.flush()
        if self.keys.stdout.readline().strip() != "ok":
            raise AssertionError("the key did not go in: " + self.log())

    def tap(self, keysym):
        self.key(keysym, True)
        self.key(keysym, False)

    def lock(self):
        self.call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.Lock")

    def locked(self):
        return self.call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                         "org.gnome.ScreenSaver.GetActive") == "(true,)"

    def log(self):
        self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.keys is not None:
            self.keys.stdin.close()
            self.keys.terminate()
            self.keys.wait(timeout=30)
            self.keys = None
        for process in reversed(self._processes):
            _end_group(process)
        self._processes = []
        if not self._log.closed:
            self._log.close()
        shutil.rmtree(self.home, ignore_errors=True)
