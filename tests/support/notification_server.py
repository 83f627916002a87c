"""A desktop's notification server as the program meets it: dunst (a real
org.freedesktop.Notifications server) on a given X display, in a session bus of its own that
ends with it. What it showed is read back with dunstctl."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time


class NotificationServer:
    def __init__(self, display_name, timeout=15):
        self.home = tempfile.mkdtemp(prefix="vesk-notify-")
        config = os.path.join(self.home, "dunstrc")
        with open(config, "w") as f:
            f.write("[global]\n    history_length = 50\n")
        address_file = os.path.join(self.home, "bus")
        self._log = open(os.path.join(self.home, "dunst.log"), "wb")
        # No configuration of the machine's own: an empty home and configuration folder.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "XDG_CONFIG_HOME": os.path.join(self.home, "config"), "DISPLAY": display_name}
        script = 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$1"; exec dunst -config "$2"'
        self._process = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c", script, "sh", address_file, config], env=env,
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
            start_new_session=True)
        deadline = time.monotonic() + timeout
        self.address = None
        while time.monotonic() < deadline:
            if self.address is None and os.path.exists(address_file):
                with open(address_file) as f:
                    self.address = f.read().strip() or None
            if self.address is not None and self._ctl("count", check=False) is not None:
                return
            if self._process.poll() is not None:
                break
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("the notification server did not start: " + self.log())

    def _ctl(self, *arguments, check=True):
        done = subprocess.run(["dunstctl", *arguments], capture_output=True, text=True,
                              timeout=10, env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address))
        if done.returncode != 0:
            if check:
                raise RuntimeError("dunstctl %s: %s" % (" ".join(arguments), done.stderr))
            return None
        return done.stdout

    def shown(self):
        """Every notification shown so far, (application name, summary, body) each, oldest
        first: the ones on screen are closed into the history first."""
        self._ctl("close-all")
        time.sleep(0.3)
        history = json.loads(self._ctl("history"))["data"]
        entries = [entry for group in history for entry in group]
        entries.sort(key=lambda entry: entry["id"]["data"])
        return [(e["appname"]["data"], e["summary"]["data"], e["body"]["data"]) for e in entries]

    def log(self):
        self._log.flush()
        with open(os.path.join(self.home, "dunst.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self._process.poll() is None:
            try:
                os.killpg(self._process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self._process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self._process.pid, signal.SIGKILL)
                self._process.wait()
        self._log.close()
        shutil.rmtree(self.home, ignore_errors=True)
