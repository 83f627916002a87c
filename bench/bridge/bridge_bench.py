#!/usr/bin/env python3
"""What pages can send through veskSaveChunk beside the bare page-call channel, through the real
browser on Linux, in the same run: a page sends 64 MiB in 64 KiB and in 1 MiB chunks to
veskSaveChunk (decoding and writing into the staging) and the same messages to a bound function
that does nothing; prints MB/s of each (median of the rounds), their ratio per size (goal: at
least 0.9), and the round-trip time of an empty call.

    python3 bench/bridge/bridge_bench.py --host build/linux/bin/bridge_bench_host
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOTAL = 64 * 1024 * 1024

sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from report_store import report  # noqa: E402
from services import start_display, start_server  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True, help="the built bridge_bench_host")
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()

    display, display_name = start_display()
    server, base = start_server(os.path.join(HERE, "pages"))
    scratch = tempfile.mkdtemp(prefix="vesk-bridge-bench-")
    host = None
    try:
        runtime = os.path.join(scratch, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, DISPLAY=display_name, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   XDG_RUNTIME_DIR=runtime, LOCALAPPDATA=scratch)
        env.pop("WAYLAND_DISPLAY", None)
        host = subprocess.Popen([args.host, base + "/e2e/case/bench/run1"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + args.timeout
        result = None
        while result is None:
            if time.monotonic() > deadline or host.poll() is not None:
                sys.exit("no result from the page")
            time.sleep(0.5)
            result = report(base, "run1-bench")
        if "error" in result:
            sys.exit("the page failed: " + result["error"])
        print("method: one window of bridge_bench_host (the program's bindCommon) on Xvfb; the "
              "page awaits each call; 64 MiB per run, %d runs per function alternating, median; "
              "MB = 10^6 bytes of file data" % len(result[str(64 * 1024)]["save"]))
        for size in (64 * 1024, 1024 * 1024):
            times = result[str(size)]
            save = TOTAL / statistics.median(times["save"]) / 1e6
            channel = TOTAL / statistics.median(times["channel"]) / 1e6
            print("%5d KiB chunks: veskSaveChunk %7.1f MB/s, channel %7.1f MB/s, ratio %.2f "
                  "(goal: 0.9 or more)" % (size // 1024, save, channel, save / channel))
        print("empty call round trip: %.3f ms" % result["emptyMs"])
    finally:
        if host is not None and host.poll() is None:
            host.kill()
            host.wait()
        server.terminate()
        server.wait()
        server.stdout.close()
        display.terminate()
        display.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
