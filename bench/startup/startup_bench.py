#!/usr/bin/env python3
"""Start-up of the Linux program as released beside a minimal WebKitGTK program that only opens
the same page, in the same run: the time from process start to the page's load event, and the
memory of all processes of each (USS and PSS), read once memory has settled a few seconds after
the load event.

The program is a release build (--release-program, version 1.0): it asks the server for its
version before any window, and the development server answers with a version document naming
1.0, so the check decides "up to date" after one request. Each run measures twice: on loopback,
and through a relay that holds every chunk 50 ms in each direction (a network with 100 ms round
trips; the kernel here has no netem), where the yardstick is the sum of a bare version request
(curl, through the same relay) and the minimal program's load.

    python3 bench/startup/startup_bench.py --release-program build/bench-release/bin/vesktech \\
        --minimal build/linux/bin/startup_minimal_webkit [--runs 7] [--settle 3]

Goals: on loopback at most 1.05 times the minimal program's time and at most 10 MB more (PSS);
at 100 ms round trips at most 0.90 times the version request and the minimal program together.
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
from delay_proxy import DelayProxy  # noqa: E402
from processes import descendants, pss_kib, uss_kib  # noqa: E402
from report_store import report  # noqa: E402
from services import start_display, start_server  # noqa: E402


ONE_WAY_DELAY = 0.05  # seconds each way through the relay: 100 ms round trips


def one_run(kind, command, base, address_base, run, display, timeout, settle):
    """Seconds from process start to the page's load event, and (settle > 0) the tree's USS and
    PSS and the program's own USS in KiB."""
    root = tempfile.mkdtemp(prefix="vesk-startup-")
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", LOCALAPPDATA=root)
    env.pop("WAYLAND_DISPLAY", None)
    key = "%s%d" % (kind, run)
    address = "%s/e2e/case/startup/%s" % (address_base, key)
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
            time.sleep(0.01)
        memory = None
        if settle > 0:
            # Memory is read once it has settled: right at the load event the web process is
            # still growing and freeing.
            time.sleep(settle)
            if process.poll() is not None:
                raise RuntimeError("%s: ended after its load event (exit %s)" % (
                    kind, process.poll()))
            tree = descendants(process.pid)
            memory = (uss_kib(tree), pss_kib(tree), uss_kib([process.pid]))
        return loaded["at"] / 1000.0 - started, memory
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        shutil.rmtree(root, ignore_errors=True)


def version_request(address):
    """Seconds a bare version request takes, process start included (curl)."""
    started = time.monotonic()
    subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "30",
                    address + "/e2e/case/startup/curl/tech/linux-x86_64/version"], check=True)
    return time.monotonic() - started


def ms(values):
    return "%6.0f ms (%4.0f-%4.0f)" % (statistics.median(values) * 1000, min(values) * 1000,
                                       max(values) * 1000)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--release-program", required=True, help="a release build, version 1.0")
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds after the load event before memory is read")
    args = parser.parse_args()

    display_process, display = start_display()
    server_process, base = start_server(os.path.join(HERE, "pages"))
    request = urllib.request.Request(base + "/control/update", method="POST",
                                     data=json.dumps({"reset": True, "version": "1.0"}).encode())
    urllib.request.urlopen(request, timeout=10).read()
    port = int(base.rsplit(":", 1)[1])
    proxy = DelayProxy("127.0.0.1", port, ONE_WAY_DELAY)
    slow = proxy.address()
    commands = {
        # The program navigates to its server address followed by /konsole.
        "vesktech": [args.release_program, "-server", "{address}"],
        # With a view made ahead once its page has loaded, as the program makes its spare
        # session window: the memory compares like with like; the load comes before either.
        "minimal": [args.minimal, "{address}/konsole", "{data}", "--spare"],
    }
    loopback = {kind: [] for kind in commands}
    delayed = {kind: [] for kind in commands}
    requests = {"loopback": [], "slow": []}
    try:
        # One warm-up each, so neither pays alone for the first load of the libraries.
        for kind, command in commands.items():
            one_run(kind, command, base, base, 0, display, args.timeout, 0)
        for run in range(1, args.runs + 1):
            # Alternating, so a slow spell of the machine hits both alike.
            for kind, command in commands.items():
                loopback[kind].append(one_run(kind, command, base, base, run, display,
                                              args.timeout, args.settle))
                delayed[kind].append(one_run(kind + "slow", command, base, slow, run, display,
                                             args.timeout, 0))
            requests["loopback"].append(version_request(base))
            requests["slow"].append(version_request(slow))
        check = json.loads(urllib.request.urlopen(base + "/control/update", timeout=10).read())
    finally:
        server_process.terminate()
        display_process.terminate()
    downloads = [r for r in check["requests"] if not r.endswith("/version")]
    if downloads:
        raise RuntimeError("the release build downloaded something: %r" % downloads[:3])

    print("method: Xvfb and the development server; %d alternating runs after one warm-up each; "
          "vesktech a release build (1.0) whose version check finds 1.0; time from process "
          "start to the console's load event, on loopback (TCP_NODELAY) and through a relay "
          "holding each chunk %.0f ms each way (100 ms round trips); memory (USS and PSS of the "
          "process tree) %.0f s after the load event on loopback, the minimal program with a "
          "view made ahead like the program's spare session window; version request: curl, "
          "process start included" % (args.runs, ONE_WAY_DELAY * 1000, args.settle))
    for kind in commands:
        times = [t for t, _ in loopback[kind]]
        slow_times = [t for t, _ in delayed[kind]]
        uss = [m[0] / 1024.0 for _, m in loopback[kind]]
        pss = [m[1] / 1024.0 for _, m in loopback[kind]]
        own = [m[2] / 1024.0 for _, m in loopback[kind]]
        print("%-9s loopback %s   100 ms %s   USS %6.1f MB  PSS %6.1f MB  own USS %5.1f MB" % (
            kind, ms(times), ms(slow_times), statistics.median(uss), statistics.median(pss),
            statistics.median(own)))
    print("version request   loopback %s   100 ms %s" % (ms(requests["loopback"]),
                                                          ms(requests["slow"])))

    def median(samples):
        return statistics.median([t for t, _ in samples])

    ratio = median(loopback["vesktech"]) / median(loopback["minimal"])
    print("ratio: %-52s %5.2f  (goal <= 1.05) %s" % (
        "start-up on loopback, release build / minimal", ratio, "met" if ratio <= 1.05 else
        "MISSED"))
    yardstick = statistics.median(requests["slow"]) + median(delayed["minimal"])
    ratio = median(delayed["vesktech"]) / yardstick
    print("ratio: %-52s %5.2f  (goal <= 0.90) %s" % (
        "start-up at 100 ms, release build / (request + minimal)", ratio,
        "met" if ratio <= 0.90 else "MISSED"))
    extra = statistics.median([m[1] for _, m in loopback["vesktech"]]) / 1024.0 - \
        statistics.median([m[1] for _, m in loopback["minimal"]]) / 1024.0
    print("ratio: %-52s %+5.1f MB  (goal <= +10 MB) %s" % (
        "start-up PSS, release build - minimal", extra, "met" if extra <= 10 else "MISSED"))


if __name__ == "__main__":
    main()
