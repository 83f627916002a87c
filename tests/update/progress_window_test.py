#!/usr/bin/env python3
"""The update's progress window against the development server with a slow download: it
appears, its bar moves, and pressing "Überspringen" or closing the window ends the update at
once, leaving the program file as it was.

    progress_window_test.py --probe P --stand-in S --server server.py --platform linux|win
                            [--runner wine-run.sh --press update_press.exe]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from loopback_test import Harness, Server  # noqa: E402

TITLE = "Vesk Viruve Techniker"


def find_window_linux(limit=20):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    return None


def bars(output):
    return [l[4:] for l in output.splitlines() if l.startswith("bar ")]


def run(h, server, action):
    name = "skip_by_" + action
    h.reset_files()
    # About 20 KiB a second: the download takes far longer than the test waits.
    server.control({"reset": True, "version": "2.0", "file": h.served_path, "trickle": 0.05,
                    "trickle_piece": 1024})
    command = h.probe_command(server.base, 8000, 300000)
    runner = 1 if h.args.runner else 0
    command.insert(runner + 1, "--window")
    probe = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    pressed_at = None
    try:
        if h.args.platform == "linux":
            # Generous: a loaded machine may take a while to start the display thread.
            window = find_window_linux(limit=60)
            if window is None:
                probe.kill()
                out, err = probe.communicate()
                h.check(name, False, "no visible window titled %r; the probe said %r %r" %
                        (TITLE, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")))
                return
            time.sleep(1.5)  # the bar has something to show
            # The button has the focus: Return presses it, as a click would. Escape closes the
            # window through GTK's own close request, as the close button of a window manager
            # would (Xvfb has none).
            key = "Return" if action == "button" else "Escape"
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", key],
                           check=True, timeout=10)
            pressed_at = time.monotonic()
        else:
            press = subprocess.run([h.args.runner, h.args.press, action], capture_output=True,
                                   text=True, timeout=120)
            pressed_at = time.monotonic()
            h.check(name, "pressed" in press.stdout,
                    "the press helper said %r %r" % (press.stdout, press.stderr))
        stdout, stderr = probe.communicate(timeout=60)
        ended_after = time.monotonic() - pressed_at
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.communicate()
    output = stdout.decode("utf-8", "replace")
    h.check(name, "result false" in output, "the update did not end with false: %r %r" %
            (output, stderr))
    # Under Wine the helper's own end and Wine's start-up of the probe add to the time.
    h.check(name, ended_after < (10 if h.args.platform == "win" else 3),
            "the update went on %.1f s after the press" % ended_after)
    h.check(name, h.read() == h.old, "the program file changed")
    h.check(name, h.read(".new") is None, "a partial .new was left behind")
    h.check(name, h.read(".old") is None, ".old was made")
    shown = bars(output)
    numbers = [int(b) for b in shown if b != "moving"]
    h.check(name, len(numbers) >= 2 and numbers[-1] > numbers[0],
            "the bar did not move: %r" % shown)
    if h.args.platform == "linux":
        h.check(name, find_window_linux(limit=1) is None, "the window stayed")


def silent_display():
    """A display that takes the connection and never answers, as an X server that hangs: a
    listening socket in the abstract namespace under a free display number. Returns the socket
    and the display's name."""
    for number in range(600, 700):
        if os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.bind("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            sock.close()
            continue
        sock.listen(8)
        return sock, ":%d" % number
    raise RuntimeError("no free display number")


def check_beside_a_hanging_display(h, server):
    """The version request does not wait for the display: with one that never answers, the
    check still asks, decides and returns, and the window it would show later is dropped."""
    name = "hanging_display"
    h.reset_files()
    server.control({"reset": True, "version": "1.0"})
    sock, display = silent_display()
    command = h.probe_command(server.base, 8000, 300000)
    command.insert(1, "--window")
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11")
    env.pop("WAYLAND_DISPLAY", None)
    probe = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        stdout, stderr = probe.communicate(timeout=20)
        output = stdout.decode("utf-8", "replace")
        h.check(name, "result false" in output,
                "the check did not end: %r %r" % (output, stderr))
    except subprocess.TimeoutExpired:
        h.check(name, False, "the check waited for the display")
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.communicate()
        sock.close()
    h.check(name, server.seen()["requests"] == ["/tech/linux-x86_64/version"],
            "the version was not asked once")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--platform", choices=["linux", "win"], required=True)
    parser.add_argument("--runner")
    parser.add_argument("--press")
    args = parser.parse_args()
    if args.platform == "linux" and not (os.environ.get("DISPLAY") and shutil.which("xdotool")):
        print("needs a display and xdotool")
        return 1
    work = tempfile.mkdtemp()
    server = Server(args.server, work)
    try:
        h = Harness(args, work)
        run(h, server, "button")
        run(h, server, "close")
        if args.platform == "linux":
            check_beside_a_hanging_display(h, server)
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    for failure in h.failures:
        print("FAIL " + failure)
    print("%d failed" % len(h.failures))
    return 1 if h.failures else 0


if __name__ == "__main__":
    sys.exit(main())
