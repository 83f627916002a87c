#!/usr/bin/env python3
"""Download, hash and swap of a large program file from a loopback server, beside `curl -o` and
`sha256sum` of the same file: wall time and peak memory (maximum resident set size) of each.
Prints figures; judges nothing.

    bench/update/update_bench.py --probe build/linux/bin/update_probe [--sizes 16,256] [--runs 3]

Goals: the update takes at most 0.8x the time of curl and sha256sum together (one pass instead
of two), and its peak memory does not grow with the file size.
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
SERVER = os.path.join(HERE, "..", "..", "tools", "devserver", "server.py")


def measured(command):
    """Wall seconds and peak resident memory in MiB of one program. GNU time measures it from a
    small parent: a child forked from this Python process would count Python's own memory."""
    report = tempfile.NamedTemporaryFile(prefix="vesk-time-", delete=False)
    report.close()
    start = time.monotonic()
    completed = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    with open(report.name) as f:
        peak_kib = int(f.read().strip().splitlines()[-1])
    os.remove(report.name)
    return elapsed, peak_kib / 1024.0, completed.returncode


def control(base, changes):
    request = urllib.request.Request(base + "/control/update", data=json.dumps(changes).encode(),
                                     method="POST")
    with urllib.request.urlopen(request, timeout=10) as response:
        response.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True, help="the update probe of the Linux build")
    parser.add_argument("--sizes", default="16,256", help="file sizes in MiB")
    parser.add_argument("--runs", type=int, default=3, help="runs per size; the best is shown")
    args = parser.parse_args()
    for tool in ("curl", "sha256sum", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed for the comparison" % tool)

    work = tempfile.mkdtemp(prefix="vesk-update-bench-")
    server = subprocess.Popen([sys.executable, SERVER, "--port", "0"], stdout=subprocess.PIPE)
    base = server.stdout.readline().decode().strip()
    rows = []
    try:
        for size in [int(s) for s in args.sizes.split(",")]:
            served = os.path.join(work, "served-%d.bin" % size)
            with open(served, "wb") as f:
                block = os.urandom(1 << 20)
                for i in range(size):
                    f.write(block[i % 256:] + block[:i % 256])
            control(base, {"reset": True, "version": "2.0", "file": served})
            # The server computes the announced hash once, before anything is measured.
            urllib.request.urlopen(base + "/tech/version", timeout=600).read()
            program = os.path.join(work, "program")
            best_update = best_pair = None
            for _ in range(args.runs):
                for suffix in ("", ".new", ".old"):
                    if os.path.exists(program + suffix):
                        os.remove(program + suffix)
                with open(program, "wb") as f:
                    f.write(b"running version")
                # The served bytes are no program, so the final start fails: the download, hash
                # and swap are what is measured.
                update = measured([args.probe, base, program, "1.0", "8000", "300000"])
                copy = os.path.join(work, "curl-copy")
                fetch = measured(["curl", "-s", "-o", copy, base + "/tech/VeskRemoteTechniker.exe"])
                digest = measured(["sha256sum", copy])
                os.remove(copy)
                with open(program, "rb") as f:
                    swapped = f.read(64) == open(served, "rb").read(64)
                pair = (fetch[0] + digest[0], max(fetch[1], digest[1]))
                if best_update is None or update[0] < best_update[0]:
                    best_update = (update[0], update[1], swapped)
                if best_pair is None or pair[0] < best_pair[0]:
                    best_pair = pair
            rows.append((size, best_update, best_pair))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    print("%8s %12s %12s %8s %16s %14s %6s" % ("size MiB", "update s", "update MiB", "swapped",
                                                "curl+sha256 s", "curl/sha MiB", "ratio"))
    for size, update, pair in rows:
        print("%8d %12.3f %12.1f %8s %16.3f %14.1f %6.2f" % (
            size, update[0], update[1], "yes" if update[2] else "NO", pair[0], pair[1],
            update[0] / pair[0]))
    if len(rows) >= 2:
        print("peak memory growth from %d to %d MiB: %.1f MiB" % (
            rows[0][0], rows[-1][0], rows[-1][1][1] - rows[0][1][1]))


if __name__ == "__main__":
    main()
