#!/usr/bin/env python3
"""The development server: the console and session pages for trying the program by hand, the
update resources, and what the end-to-end tests need (their own pages and a place where pages
report results). Standard library only; listens on loopback only.

    python3 tools/devserver/server.py --port 0 [--https DIR] [--pages DIR]

The first line on standard output is the base address, e.g. http://127.0.0.1:41234."""
import argparse
import json
import os
import re
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from update_resources import UpdateResources  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
MAX_REPORT = 1 << 20

# name on the server -> (file in pages/, content type)
STATIC = {
    "/konsole": ("konsole.html", "text/html; charset=utf-8"),
    "/session.html": ("session.html", "text/html; charset=utf-8"),
    "/tools.js": ("tools.js", "text/javascript; charset=utf-8"),
    "/tools.css": ("tools.css", "text/css; charset=utf-8"),
}

CASE_PATH = re.compile(r"^/e2e/case/([A-Za-z0-9_-]+)(/.*)?$")
CASE_UPDATE_PATH = re.compile(r"^/e2e/case/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+(/tech/.*)$")
REPORT_PATH = re.compile(r"^/e2e/report/([A-Za-z0-9_.-]+)$")
PAGE_SCRIPT_PATH = re.compile(r"^/e2e/pages/([A-Za-z0-9_-]+)\.js$")
# /e2e/download/<name>: a file sent as an attachment of that name ("broken=1": cut off halfway).
DOWNLOAD_PATH = re.compile(r"^/e2e/download/([A-Za-z0-9_. ()-]+)$")
# /e2e/auth/<anything>: asks for a password (Basic) and takes the user "tech", password "geheim".
AUTH_PATH = re.compile(r"^/e2e/auth/[A-Za-z0-9_.-]+$")
AUTH_ACCEPTED = "Basic " + __import__("base64").b64encode(b"tech:geheim").decode()
CASE_DELAY = re.compile(r"(?:^|&)delay=([0-9]{1,5})(?:&|$)")
CASE_SANDBOX = re.compile(r"(?:^|&)sandbox=1(?:&|$)")


class Reports:
    """What test pages sent, by key, and every path asked for, for the harness to read."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reports = {}
        self.requests = []

    def add_request(self, path):
        with self.lock:
            self.requests.append(path)

    def put(self, key, body):
        with self.lock:
            self.reports[key] = body

    def get(self, key):
        with self.lock:
            return self.reports.get(key)

    def request_list(self):
        with self.lock:
            return list(self.requests)


def make_handler(args, updates, reports):
    class Handler(BaseHTTPRequestHandler):
        server_version = "VeskDevServer"
        protocol_version = "HTTP/1.1"
        # A response's headers and body are written apart: on a reused connection Nagle's
        # algorithm would hold the body back until the client's delayed acknowledgement.
        disable_nagle_algorithm = True

        def log_message(self, fmt, *values):
            if args.verbose:
                sys.stderr.write("%s %s\n" % (self.address_string(), fmt % values))

        def do_GET(self):
            self.route(send_body=True)

        def do_HEAD(self):
            self.route(send_body=False)

        def do_POST(self):
            reports.add_request(self.path)
            if updates.handle(self):
                return
            # A case's server address is an update folder too: a release build pointed at
            # /e2e/case/<name>/<run> asks for its version below it.
            below_case = CASE_UPDATE_PATH.match(self.path)
            if below_case:
                asked, self.path = self.path, below_case.group(1)
                try:
                    if updates.handle(self):
                        return
                finally:
                    self.path = asked
            match = REPORT_PATH.match(self.path)
            if not match:
                self.send_text(404, "not found\n")
                return
            length = int(self.headers.get("Content-Length") or 0)
            if length < 0 or length > MAX_REPORT:
                self.send_text(413, "too large\n")
                return
            reports.put(match.group(1), self.rfile.read(length))
            self.send_text(204, "")

        def route(self, send_body):
            reports.add_request(self.path)
            if updates.handle(self):
                return
            # A case's server address is an update folder too: a release build pointed at
            # /e2e/case/<name>/<run> asks for its version below it.
            below_case = CASE_UPDATE_PATH.match(self.path)
            if below_case:
                asked, self.path = self.path, below_case.group(1)
                try:
                    if updates.handle(self):
                        return
                finally:
                    self.path = asked
            path = self.path.split("?", 1)[0]
            if path == "/":
                self.send_response(302)
                self.send_header("Location", "/konsole")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path in STATIC:
                name, content_type = STATIC[path]
                self.send_file(os.path.join(PAGES, name), content_type, send_body)
                return
            match = CASE_PATH.match(path)
            if match and args.pages:
                # Every address under a case is that case's page: a test points the program's
                # server address at /e2e/case/<name>, and /konsole and /session.html land here.
                # "delay=<ms>" in the query (up to 5 s) holds the answer back, so a test can keep
                # a navigation under way.
                delay = CASE_DELAY.search(self.path.partition("?")[2])
                if delay:
                    time.sleep(min(int(delay.group(1)), 5000) / 1000)
                page = os.path.join(args.pages, match.group(1) + ".html")
                # "sandbox=1" serves the page sandboxed: its document has an opaque origin.
                headers = {}
                if CASE_SANDBOX.search(self.path.partition("?")[2]):
                    headers["Content-Security-Policy"] = "sandbox allow-scripts"
                self.send_file(page, "text/html; charset=utf-8", send_body, headers)
                return
            match = PAGE_SCRIPT_PATH.match(path)
            if match and args.pages:
                # Scripts the test pages share, from the same folder.
                script = os.path.join(args.pages, match.group(1) + ".js")
                self.send_file(script, "text/javascript; charset=utf-8", send_body)
                return
            match = DOWNLOAD_PATH.match(path)
            if match:
                body = ("Inhalt von %s\n" % match.group(1)).encode()
                headers = {"Content-Disposition": 'attachment; filename="%s"' % match.group(1)}
                if "broken=1" in self.path.partition("?")[2]:
                    self.send_response(200)
                    self.send_header("Content-Disposition", headers["Content-Disposition"])
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", "1000000")
                    self.end_headers()
                    if send_body:
                        self.wfile.write(body)
                        self.wfile.flush()
                    self.close_connection = True
                    return
                self.send_bytes(200, body, "application/octet-stream", send_body, headers)
                return
            if AUTH_PATH.match(path):
                if self.headers.get("Authorization") == AUTH_ACCEPTED:
                    self.send_text(200, "angemeldet\n", send_body)
                    return
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="e2e"')
                self.send_header("Content-Type", "text/plain; charset=utf-8")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path == "/e2e/requests":
                self.send_bytes(200, json.dumps(reports.request_list()).encode(), "application/json",
                                send_body)
                return
            match = REPORT_PATH.match(path)
            if match:
                body = reports.get(match.group(1))
                if body is None:
                    self.send_text(404, "no report\n", send_body)
                else:
                    self.send_bytes(200, body, "application/json", send_body)
                return
            self.send_text(404, "not found\n", send_body)

        def send_file(self, path, content_type, send_body=True, headers=None):
            try:
                with open(path, "rb") as f:
                    body = f.read()
            except OSError:
                self.send_text(404, "not found\n", send_body)
                return
            self.send_bytes(200, body, content_type, send_body, headers)

        def send_text(self, status, text, send_body=True):
            self.send_bytes(status, text.encode(), "text/plain; charset=utf-8", send_body)

        def send_bytes(self, status, body, content_type, send_body=True, headers=None):
            self.send_response(status)
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.send_header("Content-Type", content_type)
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body:
                self.wfile.write(body)

    return Handler


def ensure_certificates(folder):
    """A test CA and a certificate for 127.0.0.1 and localhost signed by it, made once."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    names = {n: os.path.join(folder, n) for n in ("ca.pem", "ca.key", "server.pem", "server.key")}
    if all(os.path.exists(names[n]) for n in ("ca.pem", "server.pem", "server.key")):
        return names

    def openssl(*argv):
        subprocess.run(["openssl", *argv], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
            "-keyout", names["ca.key"], "-out", names["ca.pem"], "-subj", "/CN=Vesk Dev Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    request = os.path.join(folder, "server.csr")
    extensions = os.path.join(folder, "server.ext")
    with open(extensions, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", names["server.key"],
            "-out", request, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", request, "-CA", names["ca.pem"], "-CAkey", names["ca.key"],
            "-CAcreateserial", "-days", "30", "-extfile", extensions, "-out", names["server.pem"])
    for name in ("ca.key", "server.key"):
        os.chmod(names[name], 0o600)
    for leftover in (request, extensions, os.path.join(folder, "ca.srl")):
        if os.path.exists(leftover):
            os.remove(leftover)
    return names


def build_parser():
    parser = argparse.ArgumentParser(description="Development server for the technician program")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--https", metavar="DIR",
                        help="serve TLS with a test certificate kept in DIR (made when missing)")
    parser.add_argument("--pages", metavar="DIR",
                        help="test pages: /e2e/case/NAME/... serves DIR/NAME.html")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    UpdateResources.add_arguments(parser)
    return parser


class QuietServer(ThreadingHTTPServer):
    verbose = False

    def handle_error(self, request, client_address):
        # Clients that refuse the test certificate or hang up early are part of the tests.
        if self.verbose:
            super().handle_error(request, client_address)


def main():
    args = build_parser().parse_args()
    updates = UpdateResources(args)
    reports = Reports()
    server = QuietServer(("127.0.0.1", args.port), make_handler(args, updates, reports))
    server.verbose = args.verbose
    server.daemon_threads = True
    scheme = "http"
    if args.https:
        names = ensure_certificates(args.https)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(names["server.pem"], names["server.key"])
        # The handshake runs in the request thread, so a slow client holds up no other.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        scheme = "https"
    print("%s://127.0.0.1:%d" % (scheme, server.server_address[1]), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
