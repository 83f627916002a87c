#!/usr/bin/env python3
"""A release-built Linux program updating itself from a service folder that `make release`'s
tool wrote, served by the development server (--release): the update is found, verified,
installed and the new version started; a document signed for Windows and a tampered program
file are refused, and the program file stays the running version byte for byte.

    release_test.py --build-root DIR --server server.py

The two release builds (versions 1.0 and 2.0, one update key) are kept in DIR, with the test's
key pair, so a later run builds only what changed.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RELEASE = os.path.join(ROOT, "tools", "release", "release.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from delay_proxy import DelayProxy  # noqa: E402
from processes import descendants  # noqa: E402
from services import start_display, wait_until  # noqa: E402

TITLE = "Vesk Viruve Techniker"
REFUSED = "Update verworfen: keine Programmdatei für dieses System"


def release(*arguments):
    completed = subprocess.run([sys.executable, RELEASE, *arguments], capture_output=True,
                               text=True)
    if completed.returncode != 0:
        raise RuntimeError("release.py %s: %s" % (arguments[0], completed.stderr))
    return completed.stdout


def read(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


class Server:
    def __init__(self, script, folder):
        self.process = subprocess.Popen([sys.executable, script, "--port", "0", "--release",
                                         folder], stdout=subprocess.PIPE, text=True)
        self.base = self.process.stdout.readline().strip()
        if not self.base:
            raise RuntimeError("the development server did not start")

    def requests(self):
        with urllib.request.urlopen(self.base + "/control/update", timeout=10) as answer:
            return json.loads(answer.read())["requests"]

    def reset(self):
        request = urllib.request.Request(self.base + "/control/update", method="POST",
                                         data=b'{"reset": true}')
        urllib.request.urlopen(request, timeout=10).close()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def processes_of(program):
    """The processes running the program file at that path."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == program:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def visible_window(display, pid):
    """The program's main window, when it shows: the window of its title that is at least 1000
    pixels wide (the update's progress window, of the same title, is smaller)."""
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                            "--name", "^%s$" % TITLE], capture_output=True, text=True, env=env)
    main = []
    for window in found.stdout.split():
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                               capture_output=True, text=True, env=env).stdout
        values = dict(line.split("=", 1) for line in shape.splitlines() if "=" in line)
        if int(values.get("WIDTH", "0")) >= 1000:
            main.append(window)
    return main


class Run:
    """The installed program started once, with settings of its own, on the virtual display."""

    def __init__(self, program, server, display, root, address=None):
        self.settings = tempfile.mkdtemp(dir=root)
        env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   LOCALAPPDATA=self.settings)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen([program, "-server", address or server.base], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def log(self):
        data = read(os.path.join(self.settings, "VeskRemote", "Techniker", "techniker.log"))
        return data.decode(errors="replace") if data else ""


def end_all(program):
    for pid in processes_of(program):
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    wait_until("the program to end", lambda: not processes_of(program), 30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-root", required=True)
    parser.add_argument("--server", required=True)
    args = parser.parse_args()

    os.makedirs(args.build_root, exist_ok=True)
    key = os.path.join(args.build_root, "test-key.pem")
    if not os.path.exists(key):
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out",
                        key], check=True)
    work = tempfile.mkdtemp(prefix="vesk-release-")
    one, two = os.path.join(work, "one"), os.path.join(work, "two")
    for version, folder in (("1.0", one), ("2.0", two)):
        release("build", "--version", version, "--key", key, "--out", folder, "--build-root",
                args.build_root, "--platforms", "linux")
    platform = os.listdir(os.path.join(one, "tech"))[0]
    V, X = "/tech/%s/version" % platform, "/tech/%s/vesktech" % platform
    old = read(os.path.join(one, "tech", platform, "vesktech"))
    new_path = os.path.join(two, "tech", platform, "vesktech")
    new = read(new_path)
    folder = os.path.join(work, "app")
    os.mkdir(folder)
    program = os.path.join(folder, "vesktech")

    failures = []

    def check(name, condition, detail=""):
        print("%-32s %s %s" % (name, "ok" if condition else "FAILED", "" if condition else detail),
              flush=True)
        if not condition:
            failures.append(name)

    def install():
        for suffix in ("", ".new", ".old"):
            if os.path.lexists(program + suffix):
                os.remove(program + suffix)
        with open(program, "wb") as f:
            f.write(old)
        os.chmod(program, 0o755)

    def refused_case(name, requests, logged):
        """The running version goes on starting (its window opens) and stays in place."""
        server.reset()
        install()
        run = Run(program, server, display, work)
        try:
            wait_until("the running version's window", lambda: visible_window(display,
                                                                              run.process.pid))
            check(name, run.process.poll() is None, "the program ended")
            check(name + " requests", server.requests() == requests, server.requests())
            check(name + " program file", read(program) == old, "the program file changed")
            check(name + " leftovers", read(program + ".new") is None and
                  read(program + ".old") is None, "a .new or .old file is left")
            log = run.log()
            check(name + " log", ("Update 1.0 -> 2.0" in log) == logged and REFUSED not in log,
                  log)
        finally:
            end_all(program)

    display_process, display = start_display()
    server = Server(args.server, two)
    try:
        # The update: found, verified, installed, the new version started and running. The
        # server is reached through a relay that holds every chunk 1.5 s each way, so the check
        # is still in flight a while: meanwhile the browser is made ready (a web process below
        # the program) but no window shows, and the new version starts before any window.
        install()
        slow = DelayProxy("127.0.0.1", int(server.base.rsplit(":", 1)[1]), 1.5)
        run = Run(program, server, display, work, slow.address())
        try:
            web = wait_until("a web process during the check", lambda: [
                pid for pid in descendants(run.process.pid)[1:] if comm(pid).startswith(
                    "WebKitWebProces")], 30)
            check("check in flight", "Update 1.0 -> 2.0" not in run.log(), run.log())
            seen = []
            while "%s 2.0, Server" % TITLE not in run.log() and run.process.poll() is None:
                seen.extend(visible_window(display, run.process.pid))
                time.sleep(0.05)
            check("no window before the check", web and not seen, seen)
            wait_until("the new version's start line",
                       lambda: "%s 2.0, Server" % TITLE in run.log())
            check("update exit code", run.process.wait(timeout=60) == 0)
            check("update program file", read(program) == new, "not the served program")
            check("update old file", read(program + ".old") == old, ".old is not the old version")
            check("update leftovers", read(program + ".new") is None, "a .new file is left")
            running = processes_of(program)
            check("update new version runs", len(running) == 1, running)
            if running:
                wait_until("the new version's window", lambda: visible_window(display, running[0]))
            # The new version asked once itself and found itself up to date.
            check("update requests", server.requests() == [V, X, V], server.requests())
        finally:
            end_all(program)

        # A document signed for Windows, replayed to Linux: refused before the download.
        document = os.path.join(two, "tech", platform, "version")
        right = read(document)
        with open(document, "w") as f:
            f.write(release("document", "--version", "2.0", "--platform", "windows-x64",
                            "--program", new_path, "--key", key))
        refused_case("windows document", [V], False)
        with open(document, "wb") as f:
            f.write(right)

        # The program file changed after signing: downloaded, refused by its hash.
        tampered = bytearray(new)
        tampered[len(tampered) // 2] ^= 0xFF
        with open(new_path, "wb") as f:
            f.write(tampered)
        refused_case("tampered program", [V, X], True)
    finally:
        server.stop()
        display_process.terminate()
        display_process.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
