"""The development server's report store: test pages send what they found under a key (POST
/e2e/report/<key>), and the tests and benchmarks read it, or leave a report of their own for a
page to wait for."""
import json
import time
import urllib.error
import urllib.request


def report(base, key):
    """The report under `key`, or None while there is none."""
    try:
        with urllib.request.urlopen(base + "/e2e/report/" + key, timeout=10) as answer:
            return json.loads(answer.read())
    except urllib.error.HTTPError as error:
        if error.code == 404:
            return None
        raise


def put_report(base, key, value):
    request = urllib.request.Request(base + "/e2e/report/" + key, method="POST",
                                     data=json.dumps(value).encode())
    urllib.request.urlopen(request, timeout=10).close()


def wait_report(base, key, process, timeout, interval=0.01):
    """The report under `key` once it is there; fails when `process` ends first or the time is
    up."""
    deadline = time.monotonic() + timeout
    while True:
        found = report(base, key)
        if found is not None:
            return found
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("no report %s (exit %s)" % (key, process.poll()))
        time.sleep(interval)
