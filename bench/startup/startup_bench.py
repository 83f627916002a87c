#!/usr/bin/env python3
"""Start-up of the Linux program beside a minimal WebKitGTK program that only opens the same
page, in the same run: the time from process start to the page's load event, and the memory of
all processes of each (proportional set size, so shared pages count once), read once memory has
settled a few seconds after the load event. Prints the medians and one ratio line per goal: at
most 1.1 times the time and at most 10 MB more.

The program under test is a development build, which makes no version check at start. A release
build asks the server for its version first; that check is measured apart, in the same run,
with the update probe (the same client code) against the same development server naming the
probe's own version, so exactly one request is made and nothing is downloaded. Its median time
is added to the program's start-up time; its memory is not added (libcurl is loaded by the
program either way and the check's handle is freed before the window opens).

    python3 bench/startup/startup_bench.py --program build/linux/bin/vesktech \\
        --minimal build/linux/bin/startup_minimal_webkit --probe build/linux/bin/update_probe \\
        [--runs 7] [--settle 3]
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from processes import descendants, pss_kib  # noqa: E402
from report_store import report  # noqa: E402
from services import start_display, start_server  # noqa: E402


def one_run(kind, command, base, run, display, timeout, settle):
    root = tempfile.mkdtemp(prefix="vesk-startup-")
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", LOCALAPPDATA=root)
    env.pop("WAYLAND_DISPLAY", None)
    key = "%s%d" % (kind, run)
    address = "%s/e2e/case/startup/%s" % (base, key)
    argv = [a.replace("{address}", address).replace("{data}", os.path.join(root, "data"))
            for a in command]
    started = time.time()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + timeout
        while True:
            loaded = report(base, key + "-load")
            if loaded is not None:
                break
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("%s: no load event (exit %s)" % (kind, process.poll()))
            time.sleep(0.02)
        # Memory is read once it has settled: right at the load event the web process is still
        # growing and freeing.
        time.sleep(settle)
        if process.poll() is not None:
            raise RuntimeError("%s: ended after its load event (exit %s)" % (kind, process.poll()))
        memory = pss_kib(descendants(process.pid))
        own = pss_kib([process.pid])
        return loaded["at"] / 1000.0 - started, memory, own
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        shutil.rmtree(root, ignore_errors=True)


def version_check(probe, base):
    """Seconds that a release build's version check takes: the update probe, as version 1.0,
    against the development server naming 1.0 (one request, nothing downloaded)."""
    request = urllib.request.Request(base + "/control/update", method="POST",
                                     data=json.dumps({"reset": True, "version": "1.0"}).encode())
    urllib.request.urlopen(request, timeout=10).read()
    with tempfile.TemporaryDirectory(prefix="vesk-startup-check-") as folder:
        completed = subprocess.run([probe, base, os.path.join(folder, "vesktech"), "1.0", "8000",
                                    "300000"], capture_output=True, text=True, timeout=60)
    lines = completed.stdout.splitlines()
    if "result false" not in lines or any(l.startswith("log ") for l in lines):
        raise RuntimeError("the version check did not end as for an up-to-date program: %r" %
                           completed.stdout)
    return [int(l.split()[1]) for l in lines if l.startswith("elapsed_ms ")][0] / 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--probe", required=True, help="the update probe of the Linux build")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds after the load event before memory is read")
    args = parser.parse_args()
    checks = []

    display_process, display = start_display()
    server_process, base = start_server(os.path.join(HERE, "pages"))
    commands = {
        # The program navigates to its server address followed by /konsole.
        "vesktech": [args.program, "-server", "{address}"],
        "minimal": [args.minimal, "{address}/konsole", "{data}"],
    }
    results = {kind: [] for kind in commands}
    try:
        # One warm-up each, so neither pays alone for the first load of the libraries.
        for kind, command in commands.items():
            one_run(kind, command, base, 0, display, args.timeout, args.settle)
        for run in range(1, args.runs + 1):
            # Alternating, so a slow spell of the machine hits both alike.
            for kind, command in commands.items():
                results[kind].append(one_run(kind, command, base, run, display, args.timeout,
                                             args.settle))
            checks.append(version_check(args.probe, base))
    finally:
        server_process.terminate()
        display_process.terminate()

    check_ms = statistics.median(checks) * 1000
    print("method: Xvfb, development server on loopback, %d alternating runs after one warm-up "
          "each; time from process start to the console's load event; PSS of the process tree "
          "%.0f s after the load event; a release build's version check (update probe, same "
          "client, one request) measured apart and added to vesktech's time" % (
              args.runs, args.settle))
    print("%-10s %9s %9s %9s  %9s %9s %9s  %9s" % (
        "", "ms median", "min", "max", "MB median", "min", "max", "own MB"))
    medians = {}
    for kind, samples in results.items():
        times = [s * 1000 for s, _, _ in samples]
        sizes = [m / 1024.0 for _, m, _ in samples]
        own = statistics.median(o / 1024.0 for _, _, o in samples)
        medians[kind] = (statistics.median(times), statistics.median(sizes))
        print("%-10s %9.0f %9.0f %9.0f  %9.1f %9.1f %9.1f  %9.1f" % (
            kind, medians[kind][0], min(times), max(times), medians[kind][1], min(sizes),
            max(sizes), own))
    print("(own MB: the program's process alone, without the web and network processes)")
    print("version check of a release build: %.0f ms median (min %.0f, max %.0f)" % (
        check_ms, min(checks) * 1000, max(checks) * 1000))
    (t_program, m_program), (t_minimal, m_minimal) = medians["vesktech"], medians["minimal"]
    time_ratio = (t_program + check_ms) / t_minimal
    print("ratio: %-44s %5.2f  (goal <= 1.10) %s" % (
        "start-up time vesktech+check / minimal", time_ratio,
        "met" if time_ratio <= 1.10 else "MISSED"))
    extra = m_program - m_minimal
    print("ratio: %-44s %5.2f  (goal: at most +10 MB, here %+.1f MB) %s" % (
        "start-up PSS vesktech / minimal", m_program / m_minimal, extra,
        "met" if extra <= 10 else "MISSED"))


if __name__ == "__main__":
    main()
