#!/usr/bin/env python3
"""Download, hash, flush and swap of a large program file from the development server on
loopback, beside `curl -o` alone, beside `curl -o` followed by `sync FILE` (an fsync of curl's
file: the update puts its file on the disk before the swap, curl does not) and beside `curl -o`
followed by `openssl dgst -sha256` of the same file (OpenSSL's SHA-256 on both sides, so the
comparison is of the overlap, not of hash code). Wall time and peak memory (maximum resident set
size) of each. Prints figures and one ratio line per goal; judges nothing beyond saying whether a
goal is met.

    bench/update/update_bench.py --probe build/linux/bin/update_probe
                                 --stand-in build/linux/bin/update_stand_in [--sizes 16,256]
                                 [--runs 5]

The served file is a real program (the stand-in, which the update starts at the end and which
only records its arguments) followed by random bytes up to the size: the update takes only a
program for this system.

Goals at the largest size: the update takes at most 1.2x `curl -o` alone (the flush included)
and at most 0.7x `curl -o` + `openssl dgst -sha256`; its peak memory does not grow with the file
size (at most 1.1x from the smallest to the largest). The ratio to `curl -o` + fsync is the like-
for-like one and is shown beside them.
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "tools", "devserver", "server.py")

METHOD = ("method: loopback development server, a program followed by random bytes; per run in "
          "turn: update_probe (version request, download to .new with SHA-256 on a second "
          "thread, fsync, swap with the folder synced, start of the new program), `curl -s -o`, "
          "`sync` of curl's file, `openssl dgst -sha256` of curl's file; each a fresh process "
          "timed from outside (wall) under GNU time (peak RSS); files on %s; medians of %d runs")


# The Linux program's resources, for this machine.
VERSION_PATH = "/tech/linux-%s/version" % platform.machine()
PROGRAM_PATH = "/tech/linux-%s/vesktech" % platform.machine()


def file_system(path):
    """The type of the file system the files lie on, as df names it."""
    found = subprocess.run(["df", "--output=fstype", path], capture_output=True, text=True)
    lines = found.stdout.split()
    return lines[-1] if found.returncode == 0 and len(lines) > 1 else "an unknown file system"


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
    if completed.returncode != 0:
        sys.exit("%s failed with %d" % (command[0], completed.returncode))
    return elapsed, peak_kib / 1024.0


def control(base, changes):
    request = urllib.request.Request(base + "/control/update", data=json.dumps(changes).encode(),
                                     method="POST")
    with urllib.request.urlopen(request, timeout=10) as response:
        response.read()


def ratio_line(name, value, goal):
    print("ratio: %-44s %5.2f  (goal <= %.2f) %s" % (name, value, goal,
                                                      "met" if value <= goal else "MISSED"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True, help="the update probe of the Linux build")
    parser.add_argument("--stand-in", required=True, help="the stand-in program of the build")
    parser.add_argument("--sizes", default="16,256", help="file sizes in MiB")
    parser.add_argument("--runs", type=int, default=5, help="runs per size; medians are shown")
    args = parser.parse_args()
    for tool in ("curl", "openssl", "sync", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed for the comparison" % tool)

    work = tempfile.mkdtemp(prefix="vesk-update-bench-")
    server = subprocess.Popen([sys.executable, SERVER, "--port", "0"], stdout=subprocess.PIPE)
    base = server.stdout.readline().decode().strip()
    rows = []
    where = file_system(work)
    try:
        for size in [int(s) for s in args.sizes.split(",")]:
            served = os.path.join(work, "served-%d.bin" % size)
            with open(args.stand_in, "rb") as f:
                program = f.read()
            with open(served, "wb") as f:
                f.write(program)
                left = (size << 20) - len(program)
                while left > 0:
                    f.write(os.urandom(min(left, 1 << 20)))
                    left -= min(left, 1 << 20)
            with open(served, "rb") as f:
                head = f.read(64)
            control(base, {"reset": True, "version": "2.0", "file": served})
            # The server computes the announced hash once, before anything is measured.
            urllib.request.urlopen(base + VERSION_PATH, timeout=600).read()
            program = os.path.join(work, "program")
            copy = os.path.join(work, "curl-copy")
            samples = {"update": [], "curl": [], "sync": [], "openssl": [], "update MiB": [],
                       "peer MiB": []}
            swapped = True
            for _ in range(args.runs):
                for path in (program, program + ".new", program + ".old", program + ".args", copy):
                    if os.path.exists(path):
                        os.remove(path)
                with open(program, "wb") as f:
                    f.write(b"running version")
                update = measured([args.probe, base, program, "1.0", "8000", "300000"])
                with open(program, "rb") as f:
                    swapped = swapped and f.read(64) == head
                fetch = measured(["curl", "-s", "-o", copy, base + PROGRAM_PATH])
                flushed = measured(["sync", copy])
                digest = measured(["openssl", "dgst", "-sha256", copy])
                samples["update"].append(update[0])
                samples["update MiB"].append(update[1])
                samples["curl"].append(fetch[0])
                samples["sync"].append(flushed[0])
                samples["openssl"].append(digest[0])
                samples["peer MiB"].append(max(fetch[1], digest[1]))
            rows.append((size, {k: statistics.median(v) for k, v in samples.items()}, swapped))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(METHOD % (where, args.runs))
    print("%8s %9s %11s %8s %7s %7s %10s %8s %11s %11s %7s" % (
        "size MiB", "update s", "update MiB", "swapped", "curl s", "sync s", "openssl s",
        "peer MiB", "/curl+dgst", "/curl+sync", "/curl"))
    for size, m, swapped in rows:
        pair = m["curl"] + m["openssl"]
        print("%8d %9.3f %11.1f %8s %7.3f %7.3f %10.3f %8.1f %11.2f %11.2f %7.2f" % (
            size, m["update"], m["update MiB"], "yes" if swapped else "NO", m["curl"],
            m["sync"], m["openssl"], m["peer MiB"], m["update"] / pair,
            m["update"] / (m["curl"] + m["sync"]), m["update"] / m["curl"]))
    if not all(swapped for _, _, swapped in rows):
        sys.exit("the update did not put the served file in place")
    size, m, _ = rows[-1]
    ratio_line("update / curl -o (%d MiB)" % size, m["update"] / m["curl"], 1.2)
    ratio_line("update / (curl -o + fsync) (%d MiB)" % size,
               m["update"] / (m["curl"] + m["sync"]), 1.2)
    ratio_line("update / (curl -o + openssl dgst) (%d MiB)" % size,
               m["update"] / (m["curl"] + m["openssl"]), 0.7)
    if len(rows) >= 2:
        # Flat: the buffers are a fixed pool, so a 16 times larger file takes no more memory.
        ratio_line("update peak RSS, %d MiB / %d MiB file" % (rows[-1][0], rows[0][0]),
                   rows[-1][1]["update MiB"] / rows[0][1]["update MiB"], 1.1)


if __name__ == "__main__":
    main()
