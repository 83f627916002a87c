#!/usr/bin/env python3
"""Session windows of the Linux program beside a minimal WebKitGTK program that opens the same
number of plain views on the same pages, in the same run. Each program first shows the console
page; then ten windows open one after another (the program's through veskOpenSession from the
console, the minimal program's as further views on its main thread). For each window: the time
from the request (the console's veskOpenSession call, the minimal program's start of the view)
to the session page's first frame (its first animation frame), and to its load event. After 1,
5 and 10 windows, once the memory has settled: what the windows added to the unique set size
(USS) and the proportional set size (PSS) of the program and all its browser processes.

    python3 bench/sessions/sessions_bench.py --program build/linux/bin/vesktech \\
        --minimal build/linux/bin/startup_minimal_webkit [--runs 3]

Beside the bare views the minimal program runs a second time with a view made ahead
(--spare): the least a program taking a ready view does. Goals: the first frame in at most 0.30
times a bare view's time and 1.25 times the minimal program's with a ready view; the first
session window at most a bare view's memory + 5 MB, each further one + 2 MB; a waiting spare at
most 35 MB (USS).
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
from processes import descendants, pss_kib, uss_kib  # noqa: E402
from report_store import put_report, wait_report  # noqa: E402
from services import start_display, start_server  # noqa: E402

STEPS = (1, 5, 10)


def settled_memory(pid):
    """USS of the process tree (KiB) once two readings half a second apart differ by less than
    half a megabyte, at most 20 seconds after the first; then the tree's PSS and the USS of the
    process alone."""
    time.sleep(1)
    last = uss_kib(descendants(pid))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = uss_kib(descendants(pid))
        if abs(now - last) < 512:
            break
        last = now
    else:
        now = last
    return now, pss_kib(descendants(pid)), uss_kib([pid]), uss_kib(newest_web_process(pid))


def newest_web_process(pid):
    """The youngest of WebKit's web processes below the program (with the console alone: the
    spare's, where there is one), as a list of one pid or none."""
    found = []
    for child in descendants(pid)[1:]:
        try:
            with open("/proc/%d/comm" % child) as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open("/proc/%d/stat" % child) as f:
                found.append((int(f.read().rsplit(")", 1)[1].split()[19]), child))
        except OSError:
            continue
    return [max(found)[1]] if found else []


def one_run(kind, args, base, run, display, windows):
    root = tempfile.mkdtemp(prefix="vesk-sessions-")
    runtime = os.path.join(root, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", LOCALAPPDATA=root,
               XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    key = "%s%d" % (kind.replace("-", ""), run)
    server = "%s/e2e/case/sessions/%s" % (base, key)
    if kind == "vesktech":
        argv = [args.program, "-server", server]
    else:
        argv = [args.minimal, server + "/konsole", os.path.join(root, "data"), "--views-from-stdin"]
        if kind == "minimal-spare":
            argv.append("--spare")
    process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True, text=True)
    times, memory = [], {}
    try:
        wait_report(base, key + "-load-0", process, args.timeout)
        memory[0] = settled_memory(process.pid)
        for i in range(1, windows + 1):
            # At a technician's pace: what was made ahead after the last window is there.
            time.sleep(args.pause)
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
            frame = wait_report(base, "%s-frame-%d" % (key, i), process, args.timeout)["at"]
            loaded = wait_report(base, "%s-load-%d" % (key, i), process, args.timeout)["at"]
            times.append((frame - asked, loaded - asked))
            if i in STEPS:
                memory[i] = settled_memory(process.pid)
        return times, memory
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        shutil.rmtree(root, ignore_errors=True)


KINDS = ("vesktech", "minimal", "minimal-spare")


def median_ratio(a, b):
    return statistics.median(a) / statistics.median(b)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the built vesktech")
    parser.add_argument("--minimal", required=True, help="the built startup_minimal_webkit")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--pause", type=float, default=1.5,
                        help="seconds between one window's load and the request for the next")
    args = parser.parse_args()

    display_process, display = start_display()
    server_process, base = start_server(os.path.join(HERE, "pages"))
    results = {kind: [] for kind in KINDS}
    try:
        # One warm-up each, so none pays alone for the first load of the libraries.
        for kind in KINDS:
            one_run(kind, args, base, 0, display, 1)
        for run in range(1, args.runs + 1):
            # Alternating, so a slow spell of the machine hits all alike.
            for kind in KINDS:
                results[kind].append(one_run(kind, args, base, run, display, STEPS[-1]))
    finally:
        server_process.terminate()
        display_process.terminate()

    print("session windows opened one after another, %d runs each" % args.runs)
    print("%-14s %5s  %9s %11s  %8s  %9s %9s %9s %9s" % (
        "", "step", "frame ms", "(min-max)", "load ms", "USS MB", "per win", "PSS/win",
        "own/win"))
    figures = {}
    previous = 0
    for step in STEPS:
        for kind in KINDS:
            # The windows of this step: those opened after the previous step's count.
            frames = [f for times, _ in results[kind] for f, _ in times[previous:step]]
            loads = [l for times, _ in results[kind] for _, l in times[previous:step]]
            added = [(m[step][0] - m[0][0]) / 1024.0 for _, m in results[kind]]
            pss = [(m[step][1] - m[0][1]) / 1024.0 / step for _, m in results[kind]]
            own = [(m[step][2] - m[0][2]) / 1024.0 / step for _, m in results[kind]]
            # The windows of this step alone: what was added since the previous step.
            since = [(m[step][0] - m[previous][0]) / 1024.0 / (step - previous)
                     for _, m in results[kind]]
            figures[kind, step] = (frames, statistics.median(since))
            print("%-14s %5d  %9.0f %4.0f-%-6.0f  %8.0f  %9.1f %9.1f %9.1f %9.1f" % (
                kind, step, statistics.median(frames), min(frames), max(frames),
                statistics.median(loads), statistics.median(added), statistics.median(since),
                statistics.median(pss), statistics.median(own)))
        previous = step
    for step in STEPS:
        frames, memory = figures["vesktech", step]
        bare, bare_memory = figures["minimal", step]
        ready, _ = figures["minimal-spare", step]
        goal = 5 if step == 1 else 2
        print("ratio: %2d windows: first frame vesktech/minimal %.2f (goal <= 0.30), "
              "vesktech/minimal-spare %.2f (goal <= 1.25); USS per window of the step "
              "vesktech - minimal %+.1f MB (goal <= +%d)" % (
                  step, median_ratio(frames, bare), median_ratio(frames, ready),
                  memory - bare_memory, goal))
    idle = {kind: statistics.median([m[0][0] / 1024.0 for _, m in results[kind]])
            for kind in KINDS}
    spare_process = {kind: statistics.median([m[0][3] / 1024.0 for _, m in results[kind]])
                     for kind in ("vesktech", "minimal-spare")}
    print("ratio: waiting spare's web process (USS) vesktech %.1f MB (goal <= 35), minimal-spare "
          "%.1f MB; with the console alone vesktech - minimal %+.1f MB (the program's own share "
          "in it), minimal-spare - minimal %+.1f MB" % (
              spare_process["vesktech"], spare_process["minimal-spare"],
              idle["vesktech"] - idle["minimal"], idle["minimal-spare"] - idle["minimal"]))
    print("method: the three programs on one virtual display (Xvfb), one after the other, runs "
          "alternating, against the development server on loopback (TCP_NODELAY); each window "
          "asked for %.1f s after the last one loaded; time from "
          "the request (the console page's veskOpenSession call; the minimal program's start of "
          "the view, or its taking of a view made ahead on about:blank in minimal-spare) to the "
          "session page's first animation frame (frame) and load event (load), medians of the "
          "windows of each step over all runs; memory as unique set size (USS: pages held by one "
          "process alone) of the program and all its browser processes, read once it changed "
          "by less than 0.5 MB in 0.5 s, minus the same with the console alone (a waiting "
          "spare included), per window of the step (per win: the windows since the last step; "
          "PSS/win and own/win: all windows so far, PSS of all, USS of the program's process)"
          % args.pause)


if __name__ == "__main__":
    main()
