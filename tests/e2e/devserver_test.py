#!/usr/bin/env python3
"""The development server from outside: its first line, its pages, the report store the
end-to-end tests rely on, the update resources it passes on, and TLS with its test CA."""
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "devserver",
                      "server.py")
PAGE_FUNCTIONS = ["veskOpenSession", "veskSetTitle", "veskSaveChunk", "veskSaveDone", "veskKey",
                  "veskApp"]


class Server:
    def __init__(self, *args):
        self.process = subprocess.Popen([sys.executable, SERVER, "--port", "0", *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.base = self.process.stdout.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.communicate(timeout=30)


def fetch(url, data=None, method=None, context=None):
    """(status, content type, body) of one request."""
    request = urllib.request.Request(url, data=data, method=method)
    try:
        with urllib.request.urlopen(request, timeout=30, context=context) as answer:
            return answer.status, answer.headers.get("Content-Type"), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type"), error.read()


class DevServerTest(unittest.TestCase):
    def setUp(self):
        self.pages = tempfile.mkdtemp(prefix="vesk-devserver-")
        with open(os.path.join(self.pages, "probe.html"), "w") as f:
            f.write("<p>probe</p>")
        with open(os.path.join(self.pages, "shared.js"), "w") as f:
            f.write("const SHARED = 1;")
        self.server = Server("--pages", self.pages)
        self.addCleanup(self.server.stop)
        self.addCleanup(shutil.rmtree, self.pages, True)

    def test_first_line_is_the_loopback_base_address(self):
        self.assertRegex(self.server.base, r"^http://127\.0\.0\.1:\d+$")

    def test_pages_and_their_scripts(self):
        cases = [
            ("/konsole", 200, "text/html; charset=utf-8", b"/tools.js"),
            ("/session.html?sitzung=1", 200, "text/html; charset=utf-8", b'id="set-title"'),
            ("/tools.js", 200, "text/javascript; charset=utf-8", b"veskSaveDone"),
            ("/tools.css", 200, "text/css; charset=utf-8", b"progress"),
            ("/e2e/case/probe/any/konsole", 200, "text/html; charset=utf-8", b"<p>probe</p>"),
            ("/e2e/case/probe", 200, "text/html; charset=utf-8", b"<p>probe</p>"),
            ("/e2e/case/missing/konsole", 404, "text/plain; charset=utf-8", b"not found\n"),
            ("/e2e/case/../probe", 404, "text/plain; charset=utf-8", b"not found\n"),
            # Scripts the test pages share lie beside them.
            ("/e2e/pages/shared.js", 200, "text/javascript; charset=utf-8", b"const SHARED = 1;"),
            ("/e2e/pages/missing.js", 404, "text/plain; charset=utf-8", b"not found\n"),
            ("/e2e/pages/probe.html", 404, "text/plain; charset=utf-8", b"not found\n"),
            ("/e2e/pages/../probe.js", 404, "text/plain; charset=utf-8", b"not found\n"),
            ("/nowhere", 404, "text/plain; charset=utf-8", b"not found\n"),
        ]
        for path, status, content_type, part in cases:
            got_status, got_type, body = fetch(self.server.base + path)
            self.assertEqual((got_status, got_type), (status, content_type), path)
            self.assertIn(part, body, path)

    def test_a_case_page_can_be_held_back(self):
        # Only a measure of "later than at once", generous both ways; no speed is asserted.
        start = time.monotonic()
        status, _, body = fetch(self.server.base + "/e2e/case/probe/any/konsole?x=1&delay=600")
        held = time.monotonic() - start
        self.assertEqual((status, body), (200, b"<p>probe</p>"))
        self.assertGreaterEqual(held, 0.55)
        start = time.monotonic()
        fetch(self.server.base + "/e2e/case/probe/any/konsole?nodelay=600")
        self.assertLess(time.monotonic() - start, held)

    def test_tools_call_every_page_function(self):
        _, _, script = fetch(self.server.base + "/tools.js")
        for name in PAGE_FUNCTIONS:
            self.assertIn(name.encode(), script, name)

    def test_reports_are_kept_by_key_and_requests_listed(self):
        self.assertEqual(fetch(self.server.base + "/e2e/report/run1-a")[0], 404)
        self.assertEqual(fetch(self.server.base + "/e2e/report/run1-a", data=b'{"x": 1}')[0], 204)
        self.assertEqual(fetch(self.server.base + "/e2e/report/run1-a", data=b'{}')[0], 204)
        self.assertEqual(fetch(self.server.base + "/e2e/report/run1-a")[2], b"{}")
        self.assertEqual(fetch(self.server.base + "/e2e/report/bad%2Fkey", data=b"{}")[0], 404)
        _, _, listed = fetch(self.server.base + "/e2e/requests")
        self.assertEqual(json.loads(listed)[:3], ["/e2e/report/run1-a"] * 3)

    def test_head_sends_headers_without_a_body(self):
        host, port = self.server.base[len("http://"):].split(":")
        connection = http.client.HTTPConnection(host, int(port), timeout=30)
        connection.request("HEAD", "/konsole")
        answer = connection.getresponse()
        self.assertEqual(answer.status, 200)
        self.assertGreater(int(answer.headers["Content-Length"]), 0)
        self.assertEqual(answer.read(), b"")
        connection.close()

    def test_update_resources_are_served_first(self):
        status, _, body = fetch(self.server.base + "/tech/version")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["version"], "dev")
        # Below a case's server address too, where a release build pointed at the case asks;
        # every other address of the case is its page as before.
        case = self.server.base + "/e2e/case/probe/run1"
        status, _, below = fetch(case + "/tech/linux-x86_64/version")
        self.assertEqual((status, below), (200, body))
        for other in ("/konsole", "/tech/other"):
            self.assertEqual(fetch(case + other)[::2], (200, b"<p>probe</p>"), other)


class HttpsTest(unittest.TestCase):
    def test_certificates_are_made_once_and_verify_for_both_names(self):
        folder = tempfile.mkdtemp(prefix="vesk-devserver-tls-")
        self.addCleanup(shutil.rmtree, folder, True)
        made = {}
        for round_ in range(2):
            server = Server("--https", folder)
            try:
                self.assertRegex(server.base, r"^https://127\.0\.0\.1:\d+$")
                self.assertEqual(sorted(os.listdir(folder)),
                                 ["ca.key", "ca.pem", "server.key", "server.pem"])
                self.assertEqual(os.stat(os.path.join(folder, "server.key")).st_mode & 0o777, 0o600)
                context = ssl.create_default_context(cafile=os.path.join(folder, "ca.pem"))
                port = server.base.rsplit(":", 1)[1]
                for host in ("127.0.0.1", "localhost"):
                    status, _, _ = fetch("https://%s:%s/konsole" % (host, port), context=context)
                    self.assertEqual(status, 200, host)
                # Without the test CA the certificate is refused.
                with self.assertRaises(urllib.error.URLError):
                    fetch(server.base + "/konsole", context=ssl.create_default_context())
            finally:
                server.stop()
            with open(os.path.join(folder, "server.pem"), "rb") as f:
                made[round_] = f.read()
        self.assertEqual(made[0], made[1], "the second start reuses the certificate")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
