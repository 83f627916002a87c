#!/usr/bin/env python3
"""Session windows of the Linux program beside a minimal WebKitGTK program that opens the same
number of plain views on the same pages, in the same run. Each program first shows the console
page; then ten windows open one after another (the program's through veskOpenSession from the
console, the minimal program's as further views on its main thread). For each window: the time
from the request (the console's call, the minimal program's start of the view) to the session
page's load event. After 1, 5 and 10 windows, once the memory has settled: what the windows
added to the proportional set size of the program and all its browser processes.

    python3 bench/sessions/sessions_bench.py --program build/linux/bin/vesktech \\
        --minimal build/linux/bin/startup_minimal_webkit [--runs 3]

Goals: each further session window costs at most a bare view's memory + 5 MB and opens in at
most 1.1 times a bare view's time.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from processes import descendants, pss_kib  # noqa: E402
from report_store import put_report, wait_report  # noqa: E402
from services import start_display, start_server  # noqa: E402

STEPS = (1, 5, 10)


def settled_pss(pid):
    """PSS of the process tree (KiB) once two readings half a second apart differ by less than
    half a megabyte, at most 20 seconds after the first; and that of the process alone."""
    time.sleep(1)
    last = pss_kib(descendants(pid))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = pss_kib(descendants(pid))
        if abs(now - last) < 512:
            return now, pss_kib([pid])
        last = now
    return last, pss_kib([pid])


def one_run(kind, args, base, run, display, windows):
    root = tempfile.mkdtemp(prefix="vesk-sessions-")
    runtime = os.path.join(root, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", LOCALAPPDATA=root,
               XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    key = "%s%d" % (kind, run)
    server = "%s/e2e/case/sessions/%s" % (base, key)
    if kind == "vesktech":
        argv = [args.program, "-server", server]
    else:
        argv = [args.minimal, server + "/konsole", os.path.join(root, "data"), "--views-from-stdin"]
    process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True, text=True)
    times, memory = [], {}
    try:
        wait_report(base, key + "-load-0", process, args.timeout)
        memory[0] = settled_pss(process.pid)
        for i in range(1, windows + 1):
            if kind == "vesktech":
                put_report(base, "%s-go-%d" % (key, i), {})
                opened = wait_report(base, "%s-open-%d" % (key, i), process, args.timeout)
                if opened["outcome"] is not None:
                    raise RuntimeError("veskOpenSession: %s" % opened["outcome"])
                asked = opened["at"]
            else:
                process.stdin.write("%s/session.html?n=%d\n" % (server, i))
                process.stdin.flush()
                asked = int(process.stdout.readline())
            loaded = wait_report(base, "%s-load-%d" % (key, i), process, args.timeout)["at"]
            times.append(loaded - asked)
            if i in STEPS:
                memory[i] = settled_pss(process.pid)
        return times, memory
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the built vesktech")
    parser.add_argument("--minimal", required=True, help="the built startup_minimal_webkit")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()

    display_process, display = start_display()
    server_process, base = start_server(os.path.join(HERE, "pages"))
    kinds = ("vesktech", "minimal")
    results = {kind: [] for kind in kinds}
    try:
        # One warm-up each, so neither pays alone for the first load of the libraries.
        for kind in kinds:
            one_run(kind, args, base, 0, display, 1)
        for run in range(1, args.runs + 1):
            # Alternating, so a slow spell of the machine hits both alike.
            for kind in kinds:
                results[kind].append(one_run(kind, args, base, run, display, STEPS[-1]))
    finally:
        server_process.terminate()
        display_process.terminate()

    print("session windows opened one after another, %d runs each" % args.runs)
    print("%-10s %6s  %12s %12s  %12s %12s %14s" % (
        "", "step", "open ms", "(min-max)", "added MB", "per window", "own per window"))
    figures = {}
    previous = 0
    for step in STEPS:
        for kind in kinds:
            # The windows of this step: those opened after the previous step's count.
            opens = [t for times, _ in results[kind] for t in times[previous:step]]
            added = [(memory[step][0] - memory[0][0]) / 1024.0 for _, memory in results[kind]]
            own = [(memory[step][1] - memory[0][1]) / 1024.0 / step for _, memory in results[kind]]
            figures[kind, step] = (statistics.median(opens), statistics.median(added) / step)
            print("%-10s %6d  %12.0f %5.0f-%-6.0f  %12.1f %12.1f %14.1f" % (
                kind, step, figures[kind, step][0], min(opens), max(opens),
                statistics.median(added), figures[kind, step][1], statistics.median(own)))
        previous = step
    for step in STEPS:
        (t_program, m_program), (t_minimal, m_minimal) = figures["vesktech", step], \
            figures["minimal", step]
        print("%2d windows: open time vesktech/minimal %.2f (goal <= 1.10); memory per window "
              "vesktech - minimal %+.1f MB (goal <= +5)" % (
                  step, t_program / t_minimal, m_program - m_minimal))
    print("method: both programs on one virtual display (Xvfb), one after the other, runs "
          "alternating, against the development server on loopback; open time from the request (the console's veskOpenSession call, the "
          "minimal program's start of the view) to the session page's load event, median of "
          "the windows of each step over all runs; memory as proportional set size (shared "
          "pages counted once) of the program and all its browser processes, read once it "
          "changed by less than 0.5 MB in 0.5 s, minus the same with the console alone, "
          "divided by the windows open; own: the program's process alone")


if __name__ == "__main__":
    main()
