#!/usr/bin/env python3
"""Download, hash and swap of a large program file from the development server on loopback,
beside `curl -o` alone and beside `curl -o` followed by `openssl dgst -sha256` of the same file
(OpenSSL's SHA-256 on both sides, so the comparison is of the overlap, not of hash code). Wall
time and peak memory (maximum resident set size) of each. Prints figures and one ratio line per
goal; judges nothing beyond saying whether a goal is met.

    bench/update/update_bench.py --probe build/linux/bin/update_probe [--sizes 16,256] [--runs 5]

Goals at the largest size: the update takes at most 1.2x `curl -o` alone and at most 0.7x
`curl -o` + `openssl dgst -sha256`; its peak memory does not grow with the file size (at most
1.1x from the smallest to the largest).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "tools", "devserver", "server.py")

METHOD = ("method: loopback development server, random file; per run in turn: update_probe "
          "(version request, download to .new with SHA-256 on a second thread, swap; the final "
          "start fails, the served bytes being no program), `curl -s -o`, `openssl dgst -sha256` "
          "of curl's file; each a fresh process timed from outside (wall) under GNU time "
          "(peak RSS); medians of %d runs")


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
    parser.add_argument("--sizes", default="16,256", help="file sizes in MiB")
    parser.add_argument("--runs", type=int, default=5, help="runs per size; medians are shown")
    args = parser.parse_args()
    for tool in ("curl", "openssl", "/usr/bin/time"):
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
                for _ in range(size):
                    f.write(os.urandom(1 << 20))
            with open(served, "rb") as f:
                head = f.read(64)
            control(base, {"reset": True, "version": "2.0", "file": served})
            # The server computes the announced hash once, before anything is measured.
            urllib.request.urlopen(base + "/tech/version", timeout=600).read()
            program = os.path.join(work, "program")
            copy = os.path.join(work, "curl-copy")
            samples = {"update": [], "curl": [], "openssl": [], "update MiB": [], "peer MiB": []}
            swapped = True
            for _ in range(args.runs):
                for path in (program, program + ".new", program + ".old", copy):
                    if os.path.exists(path):
                        os.remove(path)
                with open(program, "wb") as f:
                    f.write(b"running version")
                update = measured([args.probe, base, program, "1.0", "8000", "300000"])
                with open(program, "rb") as f:
                    swapped = swapped and f.read(64) == head
                fetch = measured(["curl", "-s", "-o", copy, base + "/tech/VeskRemoteTechniker.exe"])
                digest = measured(["openssl", "dgst", "-sha256", copy])
                samples["update"].append(update[0])
                samples["update MiB"].append(update[1])
                samples["curl"].append(fetch[0])
                samples["openssl"].append(digest[0])
                samples["peer MiB"].append(max(fetch[1], digest[1]))
            rows.append((size, {k: statistics.median(v) for k, v in samples.items()}, swapped))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(METHOD % args.runs)
    print("%8s %9s %11s %8s %7s %10s %8s %11s %11s" % (
        "size MiB", "update s", "update MiB", "swapped", "curl s", "openssl s", "peer MiB",
        "/curl+dgst", "/curl"))
    for size, m, swapped in rows:
        pair = m["curl"] + m["openssl"]
        print("%8d %9.3f %11.1f %8s %7.3f %10.3f %8.1f %11.2f %11.2f" % (
            size, m["update"], m["update MiB"], "yes" if swapped else "NO", m["curl"],
            m["openssl"], m["peer MiB"], m["update"] / pair, m["update"] / m["curl"]))
    if not all(swapped for _, _, swapped in rows):
        sys.exit("the update did not put the served file in place")
    size, m, _ = rows[-1]
    ratio_line("update / curl -o (%d MiB)" % size, m["update"] / m["curl"], 1.2)
    ratio_line("update / (curl -o + openssl dgst) (%d MiB)" % size,
               m["update"] / (m["curl"] + m["openssl"]), 0.7)
    if len(rows) >= 2:
        # Flat: the buffers are a fixed pool, so a 16 times larger file takes no more memory.
        ratio_line("update peak RSS, %d MiB / %d MiB file" % (rows[-1][0], rows[0][0]),
                   rows[-1][1]["update MiB"] / rows[0][1]["update MiB"], 1.1)


if __name__ == "__main__":
    main()
