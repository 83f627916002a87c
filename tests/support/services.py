"""The virtual display and the development server, as the end-to-end tests and the benchmarks
start them."""
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEV_SERVER = os.path.join(ROOT, "tools", "devserver", "server.py")


def start_display(width=1920, height=1080):
    """Starts Xvfb on a free display number; returns the process and the display's name.

    -noreset: by default Xvfb resets itself when its last client leaves, and a client that
    connects during that reset has its connection dropped (XOpenDisplay fails). Between two
    tests the last client is often gone for a moment (the old program killed, the new one
    starting), so without it a program now and then could not open the display."""
    read, write = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                "%dx%dx24" % (width, height), "-nolisten", "tcp", "-noreset"],
                               pass_fds=(write,), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        process.kill()
        process.wait()
        raise RuntimeError("Xvfb did not start")
    return process, ":" + number


def start_server(pages, server=DEV_SERVER):
    """Starts the development server on a free loopback port serving the test pages in `pages`;
    returns the process and its base address."""
    process = subprocess.Popen([sys.executable, server, "--port", "0", "--pages", pages],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return process, process.stdout.readline().strip()


def wait_until(what, probe, timeout=60, interval=0.1):
    """The first true value probe() returns; an AssertionError naming `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)
