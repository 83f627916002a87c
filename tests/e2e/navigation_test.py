#!/usr/bin/env python3
"""Where the Linux program's windows may go, end to end: the program on a virtual display of its
own, a loopback server of the test's own (the service), the same server under a second name
(another origin, `localhost`, which config.json lists under "origins") and a second server
(a plain-http site of another origin), each page reporting where it was loaded; a stand-in for
the desktop's default browser (a .desktop entry of the test's own XDG folders) records every
address it is handed. Certificate errors come from loopback HTTPS servers with a self-signed and
an expired certificate, a failed load from a server that is down and then comes back."""
import argparse
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
import e2e_test  # noqa: E402

ARGS = None
WAIT = 60
# How long a refused navigation is given to show that it did not happen.
SETTLE = 1.5


def wait_until(what, probe, timeout=WAIT):
    return services.wait_until(what, probe, timeout, 0.1)


class Display:
    def __init__(self, name):
        self.name = name


def xdotool(display, *args, check=True):
    return e2e_test.xdotool(Display(display), *args, check=check)


def window_geometry(display, window):
    return e2e_test.window_geometry(Display(display), window)


class Reports:
    """What pages of every origin told, and every request, shared by the test's servers."""

    def __init__(self):
        self.lock = threading.Lock()
        self.loads = []      # {"href", "top", "origin"} of every page that ran its script
        self.requests = []   # (host header, path)
        self.notes = {}

    def add_load(self, value):
        with self.lock:
            self.loads.append(value)

    def add_request(self, host, path):
        with self.lock:
            self.requests.append((host, path))

    def add_note(self, kind, value):
        with self.lock:
            self.notes.setdefault(kind, []).append(value)

    def noted(self, kind):
        with self.lock:
            return list(self.notes.get(kind, []))

    def snapshot(self):
        with self.lock:
            return list(self.loads), list(self.requests), dict(self.notes)

    def clear(self):
        with self.lock:
            self.loads.clear()
            self.requests.clear()
            self.notes.clear()


# Every page tells the service where it was loaded and whether as the window's document.
REPORT_SCRIPT = """<script>
(function () {
  var body = JSON.stringify({href: location.href, top: window === window.top,
                             title: document.title});
  fetch(%(report)s + "/report/load", {method: "POST", mode: "no-cors", body: body});
})();
</script>"""

FULL_LINK = ('<a id="go" href="%s"%s style="position:fixed;left:0;top:0;width:100%%;'
             'height:100%%;display:block;background:#cde">go</a>')


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a load the program stopped drops its connection


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *values):
        pass

    def do_GET(self):
        self.route()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = urllib.parse.urlsplit(self.path).path
        if path == "/report/load":
            self.server.reports.add_load(json.loads(body or b"{}"))
            return self.send(204, b"", "text/plain")
        if path in ("/report/drop", "/report/click"):
            self.server.reports.add_note(path.rsplit("/", 1)[1], json.loads(body or b"{}"))
            return self.send(204, b"", "text/plain")
        self.route()

    def route(self):
        self.server.reports.add_request(self.headers.get("Host", ""), self.path)
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query)
        if parts.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        page = self.server.pages.get(parts.path)
        if page is None:
            page = "<title>%s</title>page %s" % (parts.path.strip("/") or "root", parts.path)
        report = json.dumps(self.server.report_base)
        html = "<!doctype html><meta charset=utf-8>" + page + REPORT_SCRIPT % {"report": report}
        self.send(200, html.encode(), "text/html; charset=utf-8")

    def send(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


class Server:
    """A loopback server of the test's own; `context` makes it HTTPS."""

    def __init__(self, reports, report_base=None, context=None, port=0):
        self.httpd = QuietServer(("127.0.0.1", port), Handler)
        if context is not None:
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        scheme = "https" if context is not None else "http"
        self.base = "%s://127.0.0.1:%d" % (scheme, self.port)
        self.httpd.reports = reports
        self.httpd.pages = {}
        self.httpd.report_base = report_base or self.base
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def pages(self):
        return self.httpd.pages

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def file_address(path):
    return "file://" + urllib.parse.quote(path)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


CA_CONFIG = """[ca]
default_ca = own
[own]
database = index.txt
serial = serial
new_certs_dir = .
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
"""


# The trust bundle glib-networking's GnuTLS backend (WebKit's TLS) reads on Debian.
TRUST_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def make_trusted_certificate(folder):
    """A test CA and a certificate for 127.0.0.1 it signed; returns the server's context and a
    trust bundle of the CA alone."""
    def openssl(*argv):
        subprocess.run(["openssl", *argv], cwd=folder, check=True, capture_output=True,
                       timeout=60)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "30", "-subj", "/CN=Vesk Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
            "request.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "leaf.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "request.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "30", "-extfile", "leaf.ext", "-out", "cert.pem")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    return context, os.path.join(folder, "ca.pem")


def trusting(bundle):
    """The command prefix that runs the program in a mount namespace of its own in which the
    system's trust bundle is `bundle`: the program trusts the test's CA while nothing outside
    the test changes (and the product has no way of its own to trust another CA). None, with
    the reason, where that namespace cannot be made."""
    if os.geteuid() != 0 or shutil.which("unshare") is None or not os.path.isfile(TRUST_BUNDLE):
        return None, "needs root, unshare and %s for a private trust bundle" % TRUST_BUNDLE
    prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
              'mount --bind "$0" %s && exec "$@"' % TRUST_BUNDLE, bundle]
    probe = subprocess.run([*prefix, "cat", TRUST_BUNDLE], capture_output=True, timeout=30)
    with open(bundle, "rb") as f:
        if probe.returncode != 0 or probe.stdout != f.read():
            return None, "no private mount namespace here: %s" % probe.stderr.decode().strip()
    return prefix, None


def make_certificate(folder, name, expired):
    """A self-signed certificate for 127.0.0.1, valid for a month or ended years ago (openssl's
    own CA command, the one of its commands that takes a start and end date)."""
    own = os.path.join(folder, name)
    os.makedirs(own)
    with open(os.path.join(own, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG)
    open(os.path.join(own, "index.txt"), "w").close()
    with open(os.path.join(own, "serial"), "w") as f:
        f.write("01\n")

    def openssl(*argv):
        subprocess.run(["openssl", *argv], cwd=own, check=True, capture_output=True, timeout=60)
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
            "request.csr", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
    if expired:
        dates = ["-startdate", "20200101000000Z", "-enddate", "20210101000000Z"]
    else:
        dates = ["-days", "30"]
    openssl("ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "key.pem", "-in",
            "request.csr", "-out", "cert.pem", *dates)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(own, "cert.pem"), os.path.join(own, "key.pem"))
    return context


class Program:
    """One run of the program with a settings root, config.json and default browser of its own."""

    def __init__(self, display, server, origins=(), root=None, prefix=()):
        self.root = root or tempfile.mkdtemp(prefix="vesk-nav-")
        settings = os.path.join(self.root, "VeskRemote", "Techniker")
        os.makedirs(settings, mode=0o700, exist_ok=True)
        with open(os.path.join(settings, "config.json"), "w") as f:
            json.dump({"server": server, "origins": list(origins)}, f)
        self.handed = os.path.join(self.root, "handed.txt")
        self.install_browser()
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update({"DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                    "LOCALAPPDATA": self.root, "XDG_RUNTIME_DIR": runtime,
                    # The user's own associations come first, before the system's.
                    "XDG_DATA_HOME": os.path.join(self.root, "data"),
                    "XDG_CONFIG_HOME": os.path.join(self.root, "config")})
        self.display = display
        self.stderr = open(os.path.join(self.root, "stderr.txt"), "wb")
        self.process = subprocess.Popen([*prefix, ARGS.program], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    def install_browser(self):
        """The stand-in default handler for http, https, mailto and tel: it records its
        argument."""
        applications = os.path.join(self.root, "data", "applications")
        os.makedirs(applications, exist_ok=True)
        recorder = os.path.join(self.root, "browser.sh")
        with open(recorder, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % self.handed)
        os.chmod(recorder, 0o755)
        schemes = ["http", "https", "mailto", "tel"]
        with open(os.path.join(applications, "vesk-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\n"
                    "MimeType=%s\n" % (recorder, "".join("x-scheme-handler/%s;" % s
                                                         for s in schemes)))
        config = os.path.join(self.root, "config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in schemes:
                f.write("x-scheme-handler/%s=vesk-test-browser.desktop\n" % scheme)

    def handed_addresses(self):
        try:
            with open(self.handed) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def log(self):
        path = os.path.join(self.root, "VeskRemote", "Techniker", "techniker.log")
        try:
            with open(path, "rb") as f:
                return f.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    def windows(self):
        return xdotool(self.display, "search", "--all", "--onlyvisible", "--pid",
                       str(self.process.pid), check=False).split()

    def window(self):
        def find():
            if self.process.poll() is not None:
                raise AssertionError("the program ended with %d" % self.process.returncode)
            found = self.windows()
            return found[0] if len(found) == 1 else None
        return wait_until("the program's window", find)

    def click_middle(self, window=None):
        window = window or self.window()
        x, y, width, height = window_geometry(self.display, window)
        middle = (x + width // 2, y + height // 2)
        # xdotool's --sync waits for the pointer to move, which it never does when it is there
        # already (it then gives up after 15 s); and a page under a pointer that never moved
        # since it was shown has not seen it come in. So the pointer comes from next to it.
        beside = (middle[0] + 3, middle[1] + 3)
        where = dict(line.split("=", 1) for line in xdotool(
            self.display, "getmouselocation", "--shell").split())
        if (int(where["X"]), int(where["Y"])) != beside:
            xdotool(self.display, "mousemove", "--sync", str(beside[0]), str(beside[1]))
        xdotool(self.display, "mousemove", "--sync", str(middle[0]), str(middle[1]), "click", "1")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)


# ---- The table ----
#
# Each case: the console page (of the service, at /konsole), whether the test clicks into it
# once it has loaded, and what must follow: the window's documents (top-level loads after the
# console, as "S" for the service's origin, "L" for the listed one, "O" for the other site,
# with their path), the addresses handed to the stand-in browser, a log line, and whether
# frames of the page loaded.
S, L, O = "{S}", "{L}", "{O}"

SCRIPT_LATER = "<script>setTimeout(function () { %s }, 300);</script>"

CASES = [
    # name, console page, click, window's later documents, handed to the browser, log
    ("link to another origin by click", FULL_LINK % (O + "/clicked", ""), True,
     [], [O + "/clicked"], None),
    ("location= to another origin", SCRIPT_LATER % ("location = '%s/scripted';" % O), False,
     [], [], "Navigation abgelehnt (anderer Ursprung): \"" + O + "/scripted\""),
    ("form post to another origin",
     '<form id=f method=post action="%s/posted"><input name=a value=1></form>' % O
     + SCRIPT_LATER % "document.getElementById('f').submit();", False, [], [],
     "Navigation abgelehnt"),
    ("meta refresh to another origin",
     '<meta http-equiv="refresh" content="0;url=%s/refreshed">' % O, False, [], [],
     "Navigation abgelehnt"),
    ("window.open _self to another origin",
     SCRIPT_LATER % ("window.open('%s/self', '_self');" % O), False, [], [],
     "Navigation abgelehnt"),
    # WebKit's own popup blocker stops a script's window.open before asking (no line then).
    ("window.open by script makes no window",
     SCRIPT_LATER % ("window.open('%s/popup');" % O), False, [], [], None),
    ("target=_blank by click goes to the browser", FULL_LINK % (S + "/blank", ' target="_blank"'),
     True, [], [S + "/blank"], None),
    ("mailto by click goes to the system", FULL_LINK % ("mailto:support@example.test", ""), True,
     [], ["mailto:support@example.test"], None),
    ("about:blank by script", SCRIPT_LATER % "location = 'about:blank';", False, [], [],
     "Navigation abgelehnt"),
    ("custom scheme by click", FULL_LINK % ("vesk-custom:open", ""), True, [], [],
     "Navigation abgelehnt (Schema im Rahmen nicht erlaubt): \"vesk-custom:\""),
    ("view-source by click", FULL_LINK % ("view-source:" + S + "/konsole", ""), True, [], [],
     "Navigation abgelehnt"),
    # WebKit refuses a web page's way to local files itself, before asking.
    ("a file by script", SCRIPT_LATER % "location = 'file:///etc/hostname';", False, [], [], None),
    ("the listed origin stays in the window", SCRIPT_LATER % ("location = '%s/listed';" % L),
     False, [L + "/listed"], [], None),
    ("a redirect answered by the server is followed",
     SCRIPT_LATER % ("location = '/redirect?to=%s/signin';" % O),
     False, [O + "/signin"], [], None),
    ("a redirect of the listed origin to another is refused",
     SCRIPT_LATER % ("location = '%s/redirect?to=%s/third';" % (L, O)), False, [], [],
     "Umleitung auf einen anderen Ursprung"),
    ("a foreign frame's script cannot move the window",
     '<iframe src="%s/frame-top" style="width:400px;height:300px"></iframe>' % O, False, [], [],
     "Navigation abgelehnt"),
    ("a foreign frame's link to _top by click goes to the browser",
     '<iframe src="%s/frame-link" style="position:fixed;left:0;top:0;width:100%%;'
     'height:100%%;border:0"></iframe>' % O, True, [], [O + "/from-frame"], None),
    ("a foreign frame navigates itself", '<iframe src="%s/frame-self"></iframe>' % O, False,
     [], [], None),
]

# A page that takes dropped files as a console's upload would: it reads the file and reports its
# name and text. Both pages report a click, so the test sees that the page still works.
REPORT_CLICK = """<script>
document.addEventListener("click", function () {
  fetch("/report/click", {method: "POST", body: JSON.stringify({href: location.href})});
});
</script>"""
DROP_ZONE = ('<div style="position:fixed;left:0;top:0;width:100%;height:100%;'
             'background:#efe">Dateien hier ablegen</div>')
TAKES_DROPS = DROP_ZONE + REPORT_CLICK + """<script>
document.addEventListener("dragover", function (e) { e.preventDefault(); });
document.addEventListener("drop", function (e) {
  e.preventDefault();
  var report = {uris: e.dataTransfer.getData("text/uri-list"), count: e.dataTransfer.files.length,
                href: location.href};
  var file = e.dataTransfer.files[0];
  (file ? file.text() : Promise.resolve(null)).then(function (text) {
    if (file) { report.name = file.name; report.text = text; }
    fetch("/report/drop", {method: "POST", body: JSON.stringify(report)});
  });
});
</script>"""
IGNORES_DROPS = DROP_ZONE + REPORT_CLICK
OPENS_SESSION = """<script>
window.veskOpenSession(location.origin + "/session.html?drop=1").catch(function () {});
</script>"""

OTHER_PAGES = {
    "/frame-top": SCRIPT_LATER % ("top.location = '%s/by-frame';" % O),
    "/frame-link": FULL_LINK % (O + "/from-frame", ' target="_top"'),
    "/frame-self": SCRIPT_LATER % "location = '/frame-next';",
}


class Navigation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display_process, cls.display = services.start_display(1920, 1080)
        cls.reports = Reports()
        cls.service = Server(cls.reports)
        cls.other = Server(cls.reports, report_base=cls.service.base)
        cls.listed = "http://localhost:%d" % cls.service.port
        cls.names = {"{S}": cls.service.base, "{L}": cls.listed, "{O}": cls.other.base}

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.other.stop()
        cls.display_process.terminate()
        cls.display_process.wait(timeout=30)

    def expand(self, text):
        for name, value in self.names.items():
            text = text.replace(name, value)
        return text

    def start(self, server, origins=(), prefix=()):
        program = Program(self.display, server, origins, prefix=prefix)
        self.addCleanup(program.stop)
        return program

    def top_loads(self):
        return [load["href"] for load in self.reports.snapshot()[0] if load.get("top")]

    def test_every_navigation_kind_is_decided_by_the_table(self):
        for page in OTHER_PAGES:
            self.other.pages[page] = self.expand(OTHER_PAGES[page])
        for name, console, click, documents, handed, line in CASES:
            with self.subTest(name):
                self.reports.clear()
                self.service.pages["/konsole"] = self.expand(console)
                program = self.start(self.service.base, [self.listed])
                konsole = self.service.base + "/konsole"
                wait_until("the console", lambda: konsole in self.top_loads())
                if click:
                    program.click_middle()
                expected = [self.expand(d) for d in documents]
                if expected:
                    wait_until("the window's next document %s" % expected,
                               lambda: self.top_loads()[1:] == expected)
                time.sleep(SETTLE)
                self.assertEqual(self.top_loads(), [konsole] + expected)
                want_handed = [self.expand(h) for h in handed]
                if want_handed:
                    wait_until("the browser handed %s" % want_handed,
                               lambda: program.handed_addresses() == want_handed)
                self.assertEqual(program.handed_addresses(), want_handed)
                self.assertEqual(len(program.windows()), 1, "a window the program did not make")
                if line is not None:
                    self.assertIn(self.expand(line), program.log())
                program.stop()
        # The frames of the last cases kept working as frames.
        frames = [load["href"] for load in self.reports.snapshot()[0] if not load.get("top")]
        self.assertIn(self.other.base + "/frame-next", frames)

    def test_a_page_of_the_listed_origin_shows_its_origin_in_the_title(self):
        self.reports.clear()
        self.service.pages["/konsole"] = SCRIPT_LATER % ("location = '%s/anmelden';" % self.listed)
        self.service.pages["/anmelden"] = "<title>Anmelden</title>"
        program = self.start(self.service.base, [self.listed])
        window = program.window()
        expected = "http://localhost:%d \u2013 Anmelden" % self.service.port
        wait_until("the title %r" % expected,
                   lambda: xdotool(self.display, "getwindowname", window) == expected)

    def drop_file(self, window, path):
        """Drops `path` onto the middle of `window` from the test's own drag source: xdotool's
        mouse cannot carry a drag's data (the source's selection and client messages)."""
        done = subprocess.run([ARGS.drag_source, window, file_address(path)], capture_output=True,
                              text=True, timeout=60, env=dict(os.environ, DISPLAY=self.display))
        self.assertEqual(done.returncode, 0, "the drag broke off: " + done.stderr)
        return done.stdout.strip()

    def test_a_dropped_file_reaches_a_page_that_takes_it_and_never_navigates(self):
        folder = tempfile.mkdtemp(prefix="vesk-nav-drop-")
        self.addCleanup(shutil.rmtree, folder, True)
        name = "Bericht f\u00fcr Kunde.txt"
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write("Inhalt \u00e4\u00f6\u00fc\n")
        # A page dropped where no handler takes it would run its script if the window showed it.
        page_file = os.path.join(folder, "Seite.html")
        with open(page_file, "w") as f:
            f.write(REPORT_SCRIPT % {"report": json.dumps(self.service.base)})
        address = file_address(path)
        session = self.service.base + "/session.html?drop=1"
        konsole = self.service.base + "/konsole"
        for where, takes in [("console", True), ("console", False), ("session", True),
                             ("session", False)]:
            with self.subTest(where=where, takes_drops=takes):
                self.reports.clear()
                page = TAKES_DROPS if takes else IGNORES_DROPS
                if where == "console":
                    self.service.pages["/konsole"] = page
                    target = konsole
                else:
                    self.service.pages["/konsole"] = OPENS_SESSION
                    self.service.pages["/session.html"] = page
                    target = session
                program = self.start(self.service.base)
                wait_until("the page", lambda: target in self.top_loads())
                if where == "console":
                    window = program.window()
                else:
                    # X gives a client's windows rising ids: the session window is the later.
                    window = wait_until("the session window", lambda: (
                        lambda found: max(found, key=int) if len(found) == 2 else None)(
                            program.windows()))
                outcome = self.drop_file(window, path if takes else page_file)
                if takes:
                    self.assertIn("status=accepted", outcome)
                    self.assertIn("success=yes", outcome)
                    drop = wait_until("the page's drop", lambda: self.reports.noted("drop"))[0]
                    self.assertEqual(drop["href"], target)
                    # WebKitGTK 2.50 gives a page neither the file nor its address from another
                    # program's drop (its mend of a file-disclosure hole took dataTransfer.files
                    # from every outside drop, the file transfer portal's too; giving them back
                    # for trusted drops is still open upstream). Once it does, the page must
                    # read the very file.
                    self.assertIn(drop["uris"].strip(), ("", address))
                    if drop["count"]:
                        self.assertEqual((drop["name"], drop["text"]),
                                         (name, "Inhalt \u00e4\u00f6\u00fc\n"))
                time.sleep(SETTLE)
                loads_before = self.top_loads()
                # Nothing navigated: the page is still the window's one document, and it works.
                self.assertEqual([load for load in loads_before if load != konsole],
                                 [] if where == "console" else [session])
                self.assertEqual(loads_before.count(target), 1, "the page was loaded again")
                program.click_middle(window)
                wait_until("the page's click", lambda: self.reports.noted("click"))
                self.assertEqual(self.reports.noted("click")[0]["href"], target)
                self.assertNotIn("file:", program.log())
                self.assertEqual(len(program.windows()), 1 if where == "console" else 2)
                if not takes:
                    self.assertEqual(self.reports.noted("drop"), [])
                program.stop()

    def test_certificate_errors_end_the_load_with_a_line_and_our_message(self):
        folder = tempfile.mkdtemp(prefix="vesk-nav-tls-")
        self.addCleanup(shutil.rmtree, folder, True)
        for name, expired, problem in [("self-signed", False, "unbekannte Zertifizierungsstelle"),
                                       ("expired", True, "abgelaufen")]:
            with self.subTest(name):
                server = Server(self.reports, context=make_certificate(folder, name, expired))
                self.addCleanup(server.stop)
                self.reports.clear()
                program = self.start(server.base)
                wait_until("the certificate line",
                           lambda: "Zertifikat abgelehnt: \"%s/konsole\": " % server.base
                           in program.log())
                self.assertIn(problem, program.log())
                time.sleep(SETTLE)
                self.assertEqual(self.top_loads(), [], "a page was shown all the same")
                program.stop()

    def test_a_trusted_server_page_redirected_to_plain_http_is_refused_with_our_message(self):
        folder = tempfile.mkdtemp(prefix="vesk-nav-trust-")
        self.addCleanup(shutil.rmtree, folder, True)
        context, bundle = make_trusted_certificate(folder)
        prefix, why_not = trusting(bundle)
        if prefix is None:
            self.skipTest(why_not)
        secure = Server(self.reports, context=context)
        self.addCleanup(secure.stop)
        plain = "http://127.0.0.1:%d" % self.service.port
        secure.pages["/konsole"] = "<title>Konsole</title>" + SCRIPT_LATER % (
            "location = '/redirect?to=%s/unverschluesselt';" % plain)
        self.reports.clear()
        program = self.start(secure.base, prefix=prefix)
        # The trusted server's page is shown: the certificate is good in the program's eyes.
        wait_until("the console over https", lambda: secure.base + "/konsole" in self.top_loads())
        line = "Navigation abgelehnt (Umleitung auf http): \"%s/unverschluesselt\"" % plain
        wait_until("the refusal's line or the plain-http page",
                   lambda: line in program.log() or len(self.top_loads()) > 1)
        time.sleep(SETTLE)
        self.assertEqual(self.top_loads(), [secure.base + "/konsole"],
                         "the plain-http page was shown")
        self.assertIn(line, program.log())
        self.assertNotIn("Zertifikat abgelehnt", program.log())

    def test_a_server_that_is_down_is_loaded_again_once_it_answers(self):
        port = free_port()
        base = "http://127.0.0.1:%d" % port
        self.reports.clear()
        program = self.start(base)
        wait_until("the failed load's line",
                   lambda: "Laden fehlgeschlagen: \"%s/konsole\"" % base in program.log())
        server = Server(self.reports, port=port)
        self.addCleanup(server.stop)
        # The pauses are 2, 4, 8 ... s: the console comes within the next one or two.
        wait_until("the console once the server answers",
                   lambda: base + "/konsole" in self.top_loads(), timeout=40)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--drag-source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
