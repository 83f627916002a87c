#!/usr/bin/env python3
"""The delay from a typed key to the session page, through the real program path on Linux: a
system key (Super) to the page's veskKey call beside an ordinary key (a letter) to the page's
own keydown handler, in the same run, taken in turn, on an idle machine and then under
stress-ng. Prints the median and the 99th percentile of each, and their ratio.

    python3 bench/keys/keys_latency_bench.py --key-host build/linux/bin/e2e_key_host
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import e2e_test  # noqa: E402
from e2e_test import DevServer, Program, VirtualDisplay, wait_until  # noqa: E402
from keyboard import Keyboard, Page, focus  # noqa: E402

SAMPLES = 100  # of each kind, in each condition
LOAD_WORKERS = 6
KINDS = (("system key to veskKey", "Super_L", "vesk MetaLeft"),
         ("ordinary key to the page's handler", "a", "page KeyA"))


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def delay(server, page, keyboard, keysym, what):
    """Types one key and returns the milliseconds until the page noted it."""
    before = len(page.state()["times"])
    sent = time.time() * 1000
    keyboard.tap(keysym)
    times = wait_until("the page to note " + what, lambda: (
        lambda state: state["times"] if len(state["times"]) > before else None)(page.state()),
        interval=0.005)
    name, reached = times[before]
    if name != what:
        raise AssertionError("the page noted %r, not %r" % (name, what))
    return reached - sent


def measure(server, page, keyboard):
    figures = {kind: [] for kind, _, _ in KINDS}
    for _ in range(SAMPLES):
        for kind, keysym, what in KINDS:
            figures[kind].append(delay(server, page, keyboard, keysym, what))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key-host", required=True, help="the built e2e_key_host")
    args = parser.parse_args()
    if shutil.which("stress-ng") is None:
        sys.exit("stress-ng is missing: scripts/install-deps.sh installs it")
    e2e_test.ARGS = argparse.Namespace(server=os.path.join(ROOT, "tools", "devserver", "server.py"),
                                       pages=os.path.join(HERE, "pages"), artifacts=None)
    display = VirtualDisplay()
    server = DevServer()
    keyboard = Keyboard(display.name)
    base = server.base + "/e2e/case/latency/run1"
    host = Program(display, [args.key_host, base + "/session", base + "/other"])
    try:
        window = host.window("Vesk Sitzung Tasten")
        page = Page(server, "run1-session")
        server.wait_report(page.key)
        focus(display, window, page)
        time.sleep(1)  # the focusing keys still on their way
        print("method: the program's session window on Xvfb (e2e_key_host); each key typed alone "
              "through XTEST, the next only once the page has noted the last; delay = the "
              "system clock in the page (Date.now() at the turn of a millisecond plus "
              "performance.now() since, when veskKey is called or its own keydown handler runs) "
              "minus the system clock just before the key was sent, so it "
              "includes the X server and GTK as well as the capture; %d keys of each kind per "
              "condition, taken in turn; loaded: stress-ng --cpu %d" % (SAMPLES, LOAD_WORKERS))
        results = {"idle": measure(server, page, keyboard)}
        load = subprocess.Popen(["stress-ng", "--cpu", str(LOAD_WORKERS), "--timeout", "300s",
                                 "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            results["loaded"] = measure(server, page, keyboard)
        finally:
            load.terminate()
            load.wait(timeout=30)
        for condition, figures in results.items():
            for kind, _, _ in KINDS:
                values = figures[kind]
                print("%-7s %-36s median %6.2f ms   p99 %6.2f ms" % (
                    condition, kind, statistics.median(values), percentile(values, 0.99)))
        for condition, figures in results.items():
            system = statistics.median(figures[KINDS[0][0]])
            ordinary = statistics.median(figures[KINDS[1][0]])
            print("ratio: %s, median delay of a system key to veskKey / of an ordinary key to "
                  "the page's handler = %.2f (%.2f ms / %.2f ms)" % (
                      condition, system / ordinary, system, ordinary))
    finally:
        host.stop()
        keyboard.close()
        server.stop()
        display.stop()


if __name__ == "__main__":
    main()
