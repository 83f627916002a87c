#!/usr/bin/env python3
"""Releases made as an operator makes them, served and taken by the Linux program:

- `release.py build` (what `make release` runs) makes 1.0 and 2.0 with one key into one
  service folder; a cache value set by hand in the kept build folder goes into neither, and the
  second release's SERVER is the new programs' default;
- a release with another key, or with none, is refused before anything is built;
- the folder is served by nginx with the server block of docs/releasing.md (over HTTPS with
  HTTP/2 and gzip) when nginx is installed, else by the development server (--release);
- 1.0, installed with scripts/install-user.sh, updates to 2.0; a document signed for Windows
  and a tampered program are refused;
- the 1.0 release folder served again (a replayed older document) is refused by 2.0;
- `release.py rollback` (what `make rollback` runs) signs 1.0 anew, and 2.0 installs it;
- 1.0 in a folder the user cannot write requests no program file and logs its one line.

    release_test.py --build-root DIR --server server.py

The release builds and the test's key pairs are kept in DIR, so a later run builds only what
changed.
"""
import argparse
import json
import os
import pwd
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RELEASE = os.path.join(ROOT, "tools", "release", "release.py")
GUIDE = os.path.join(ROOT, "docs", "releasing.md")
INSTALL_USER = os.path.join(ROOT, "scripts", "install-user.sh")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tools", "devserver"))
from delay_proxy import DelayProxy  # noqa: E402
from processes import descendants  # noqa: E402
from services import start_display, wait_until  # noqa: E402
from server import ensure_certificates  # noqa: E402

TITLE = "Vesk Viruve Techniker"
BUILT_IN_SERVER = "https://techniker.vesk-viruve.de"
SECOND_SERVER = "https://second.vesk.test"
NOT_WRITABLE = "Update auf 2.0 nicht möglich: in den Programmordner %s kann nicht geschrieben werden"


def release(*arguments, ok=True):
    completed = subprocess.run([sys.executable, RELEASE, *arguments], capture_output=True,
                               text=True)
    if ok and completed.returncode != 0:
        raise RuntimeError("release.py %s: %s" % (arguments[0], completed.stderr))
    return completed


def read(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DevServer:
    """The development server on the service folder; it records the requests itself."""

    name = "development server"

    def __init__(self, script, folder, work):
        self.process = subprocess.Popen([sys.executable, script, "--port", "0", "--release",
                                         folder], stdout=subprocess.PIPE, text=True)
        self.base = self.process.stdout.readline().strip()
        self.env = {}
        if not self.base:
            raise RuntimeError("the development server did not start")

    def requests(self):
        with urllib.request.urlopen(self.base + "/control/update", timeout=10) as answer:
            return json.loads(answer.read())["requests"]

    def reset(self):
        request = urllib.request.Request(self.base + "/control/update", method="POST",
                                         data=b'{"reset": true}')
        urllib.request.urlopen(request, timeout=10).close()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def guide_server_block():
    """The nginx server block of the operator's guide, as it stands there."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"```nginx\n(server \{.*?\n\})\n```", text, re.S)
    if not found:
        raise RuntimeError("docs/releasing.md has no nginx server block")
    return found.group(1)


class Nginx:
    """nginx with the guide's server block, on a free port of 127.0.0.1, over HTTPS with a test
    CA the program is told to trust (SSL_CERT_FILE); its access log gives the requests."""

    name = "nginx"

    def __init__(self, folder, work):
        self.work = tempfile.mkdtemp(prefix="nginx-", dir=work)
        certificates = ensure_certificates(os.path.join(self.work, "tls"))
        port = free_port()
        block = guide_server_block()
        replaced = {
            "    listen 443 ssl http2;\n": "    listen 127.0.0.1:%d ssl http2;\n" % port,
            "    listen [::]:443 ssl http2;\n": "",
            "/etc/ssl/vesktech/fullchain.pem": certificates["server.pem"],
            "/etc/ssl/vesktech/privkey.pem": certificates["server.key"],
            "root /srv/vesktech/service;": "root %s;" % folder,
        }
        for old, new in replaced.items():
            if old not in block:
                raise RuntimeError("the guide's server block has no %r" % old)
            block = block.replace(old, new)
        self.access = os.path.join(self.work, "access.log")
        config = os.path.join(self.work, "nginx.conf")
        # Root may run nginx only as another user, who must be able to read the folder.
        user = "user root;\n" if os.getuid() == 0 else ""
        with open(config, "w") as f:
            f.write(user + "daemon off;\nworker_processes 1;\npid %s/nginx.pid;\n"
                    "error_log %s/error.log;\nevents {}\nhttp {\n"
                    "  include /etc/nginx/mime.types;\n"
                    "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
                    "  uwsgi_temp_path %s; scgi_temp_path %s;\n"
                    "  log_format requests '$request_uri';\n"
                    "  access_log %s requests;\n%s\n}\n" % (
                        self.work, self.work, *([self.work] * 5), self.access, block))
        self.process = subprocess.Popen(["nginx", "-c", config, "-p", self.work],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.base = "https://127.0.0.1:%d" % port
        # Readable by the other user the root-owned install runs as.
        ca = os.path.join(work, "nginx-ca.pem")
        shutil.copyfile(certificates["ca.pem"], ca)
        os.chmod(ca, 0o644)
        self.env = {"SSL_CERT_FILE": ca}
        self.context = ssl.create_default_context(cafile=certificates["ca.pem"])
        wait_until("nginx to answer", self.answers, 30)

    def answers(self):
        if self.process.poll() is not None:
            raise RuntimeError("nginx ended: %s" % self.process.stderr.read().decode())
        try:
            urllib.request.urlopen(self.base + "/tech/none", context=self.context, timeout=2)
        except urllib.error.HTTPError:
            return True
        except OSError:
            return False
        return True

    def headers(self, path):
        request = urllib.request.Request(self.base + path, headers={"Accept-Encoding": "gzip"})
        with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
            answer.read()
            return answer.status, dict(answer.headers)

    def requests(self):
        # nginx writes a line once the response is sent; the program may be gone a moment
        # before that.
        time.sleep(0.5)
        with open(self.access) as f:
            return [line.strip() for line in f if line.strip()]

    def reset(self):
        time.sleep(0.5)
        open(self.access, "w").close()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def processes_of(program):
    """The processes running the program file at that path."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == program:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def visible_window(display, pid):
    """The program's main window, when it shows: the window of its title that is at least 1000
    pixels wide (the update's progress window, of the same title, is smaller)."""
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                            "--name", "^%s$" % TITLE], capture_output=True, text=True, env=env)
    main = []
    for window in found.stdout.split():
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                               capture_output=True, text=True, env=env).stdout
        values = dict(line.split("=", 1) for line in shape.splitlines() if "=" in line)
        if int(values.get("WIDTH", "0")) >= 1000:
            main.append(window)
    return main


class Run:
    """The installed program started once, with settings of its own, on the virtual display;
    with `user`, as that user (through setpriv)."""

    def __init__(self, program, server, display, root, arguments=None, user=None, address=None):
        self.settings = tempfile.mkdtemp(dir=root)
        env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   LOCALAPPDATA=self.settings, **server.env)
        env.pop("WAYLAND_DISPLAY", None)
        command = [program] + (["-server", address or server.base] if arguments is None
                               else arguments)
        if user is not None:
            os.chown(self.settings, user.pw_uid, user.pw_gid)
            env["HOME"] = self.settings
            # The test's own display takes every client; an X authority file of the outer one
            # (xvfb-run's, readable by root alone) would be bound into the web process's sandbox,
            # which then fails to start, and WebKit ends the program.
            env.pop("XAUTHORITY", None)
            command = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                       "--clear-groups", "--"] + command
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def log(self):
        data = read(os.path.join(self.settings, "VeskRemote", "Techniker", "techniker.log"))
        return data.decode(errors="replace") if data else ""


def end_all(program):
    for pid in processes_of(program):
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    wait_until("the program to end", lambda: not processes_of(program), 30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-root", required=True)
    parser.add_argument("--server", required=True)
    args = parser.parse_args()

    os.makedirs(args.build_root, exist_ok=True)
    keys = {}
    for name in ("test-key.pem", "other-key.pem"):
        keys[name] = os.path.join(args.build_root, name)
        if not os.path.exists(keys[name]):
            subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout",
                            "-out", keys[name]], check=True)
    key, other_key = keys["test-key.pem"], keys["other-key.pem"]
    work = tempfile.mkdtemp(prefix="vesk-release-")
    # Readable by other users: the root-owned install below runs as one.
    os.chmod(work, 0o755)
    service, archive = os.path.join(work, "service"), os.path.join(work, "release-1.0")
    build = ["--build-root", args.build_root, "--platforms", "linux"]
    failures = []

    def check(name, condition, detail=""):
        print("%-32s %s %s" % (name, "ok" if condition else "FAILED", "" if condition else detail),
              flush=True)
        if not condition:
            failures.append(name)

    # A value set by hand in the kept build folder, as an operator might have tried once (fresh,
    # so that a cache of an earlier run, with its key and no release number, cannot refuse it).
    subprocess.run(["cmake", "--preset", "linux", "--fresh", "-B",
                    os.path.join(args.build_root, "release-linux"),
                    "-DVESK_DEFAULT_SERVER=https://by-hand.test"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    made = release("build", "--version", "1.0", "--key", key, "--out", service, *build)
    check("release settings printed", "default server:" in made.stdout and
          BUILT_IN_SERVER in made.stdout and "release number:" in made.stdout, made.stdout)
    shutil.copytree(service, archive)
    platform = [e for e in os.listdir(os.path.join(service, "tech"))][0]
    V, X = "/tech/%s/version" % platform, "/tech/%s/vesktech" % platform
    old = read(os.path.join(service, "tech", platform, "vesktech"))

    # Refused before anything is built or written: another key, and none.
    for name, extra in (("another key", ["--key", other_key]), ("no key", [])):
        refused = release("build", "--version", "3.0", *extra, "--out", service, *build, ok=False)
        check("release with %s refused" % name, refused.returncode != 0 and
              "NEW_KEY=1" in refused.stderr, refused.stderr)
        check("release with %s wrote nothing" % name,
              read(os.path.join(service, "tech", platform, "vesktech")) == old)

    made = release("build", "--version", "2.0", "--key", key, "--server", SECOND_SERVER,
                   "--out", service, *build)
    check("second release settings", SECOND_SERVER in made.stdout, made.stdout)
    new_path = os.path.join(service, "tech", platform, "vesktech")
    new = read(new_path)
    document_path = os.path.join(service, "tech", platform, "version")
    with open(document_path) as f:
        document = json.load(f)
    with open(os.path.join(archive, "tech", platform, "version")) as f:
        check("release numbers grow", int(document["release"]) > int(json.load(f)["release"]))

    home = os.path.join(work, "home")
    program = os.path.join(home, ".local", "lib", "vesktech", "vesktech")

    def install(content):
        """The program installed as a technician does, with install-user."""
        end_all(program)
        for suffix in (".new", ".old"):
            if os.path.lexists(program + suffix):
                os.remove(program + suffix)
        source = os.path.join(work, "to-install")
        with open(source, "wb") as f:
            f.write(content)
        os.chmod(source, 0o755)
        subprocess.run([INSTALL_USER, source], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, HOME=home, XDG_DATA_HOME=""))

    def installed_entries_case():
        """What install-user leaves: the program, its link, the icon and a desktop entry that
        starts the program by its path; a ~/.local/bin/vesktech of the user's own is refused."""
        link = os.path.join(home, ".local", "bin", "vesktech")
        share = os.path.join(home, ".local", "share")
        with open(os.path.join(share, "applications", "vesktech.desktop")) as f:
            entry = f.read().splitlines()
        check("install-user link", os.path.realpath(link) == program, os.path.realpath(link))
        check("install-user desktop entry", 'Exec="%s"' % program in entry and
              "Icon=vesktech" in entry and "Type=Application" in entry, entry)
        check("install-user icon", os.path.isfile(os.path.join(
            share, "icons", "hicolor", "128x128", "apps", "vesktech.png")))
        os.remove(link)
        with open(link, "w") as f:
            f.write("the user's own\n")
        refused = subprocess.run([INSTALL_USER, program], capture_output=True, text=True,
                                 env=dict(os.environ, HOME=home, XDG_DATA_HOME=""))
        with open(link) as f:
            kept = f.read() == "the user's own\n"
        check("install-user keeps a user's file", refused.returncode != 0 and kept,
              refused.stderr)
        os.remove(link)

    def inspector_case(name, pid):
        """A release build keeps the toolkit's inspector shut (a development build opens it on
        these keys: e2e_requests): no window comes of them."""
        def xdotool(*arguments):
            return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=display),
                                  capture_output=True, text=True).stdout

        def windows():
            return set(xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                               ".").split())
        before = windows()
        main_window = visible_window(display, pid)[0]
        for keys in ("ctrl+shift+i", "ctrl+shift+d"):
            xdotool("windowfocus", main_window)
            xdotool("key", "--window", main_window, keys)
        time.sleep(3)
        opened = windows() - before
        check(name, not opened, opened)

    def refused_case(name, running, requests, running_version, inspector=False):
        """The running version goes on starting (its window opens) and stays in place."""
        server.reset()
        install(running)
        run = Run(program, server, display, work)
        try:
            # A program that updated after all ends instead: reported below, not as a time-out.
            wait_until("the running version's window", lambda: run.process.poll() is not None or
                       visible_window(display, run.process.pid), 120)
            check(name, run.process.poll() is None, "the program ended")
            if inspector:
                inspector_case(name + " inspector shut", run.process.pid)
            check(name + " requests", server.requests() == requests, server.requests())
            check(name + " program file", read(program) == running, "the program file changed")
            check(name + " leftovers", read(program + ".new") is None and
                  read(program + ".old") is None, "a .new or .old file is left")
            check(name + " log", "Update %s ->" % running_version not in run.log(), run.log())
        finally:
            end_all(program)

    def update_case(name, running, served, running_version, served_version, relayed=False):
        """The running version updates to the served one, which starts and asks once itself.
        Relayed, the server is reached through a relay that holds every chunk 0.5 s each way (the
        TLS handshake and the request take some four round trips, which must stay well inside the
        check's 8 s), so the check is still in flight a while: meanwhile the browser is made ready (a web process
        below the program) but no window shows, and the new version starts before any window."""
        server.reset()
        install(running)
        address = None
        if relayed:
            slow = DelayProxy("127.0.0.1", int(server.base.rsplit(":", 1)[1]), 0.5)
            address = server.base.split(":", 1)[0] + ":" + slow.address().split(":", 1)[1]
        run = Run(program, server, display, work, address=address)
        started = "%s %s, Server" % (TITLE, served_version)
        try:
            if relayed:
                web = wait_until("a web process during the check", lambda: [
                    pid for pid in descendants(run.process.pid)[1:] if comm(pid).startswith(
                        "WebKitWebProces")], 30)
                check(name + " check in flight", "Update %s -> %s" % (
                    running_version, served_version) not in run.log(), run.log())
                seen = []
                until = time.monotonic() + 60
                while (started not in run.log() and run.process.poll() is None and
                       time.monotonic() < until):
                    seen.extend(visible_window(display, run.process.pid))
                    time.sleep(0.05)
                check(name + " no window before the check", web and not seen, seen)
            wait_until("the new version's start line", lambda: started in run.log())
            check(name + " exit code", run.process.wait(timeout=60) == 0)
            check(name + " program file", read(program) == served, "not the served program")
            check(name + " old file", read(program + ".old") == running,
                  ".old is not the running version")
            check(name + " leftovers", read(program + ".new") is None, "a .new file is left")
            running_now = processes_of(program)
            check(name + " new version runs", len(running_now) == 1, running_now)
            if running_now:
                wait_until("the new version's window",
                           lambda: visible_window(display, running_now[0]))
            check(name + " requests", server.requests() == [V, X, V], server.requests())
        finally:
            end_all(program)

    def default_server_case(name, content, expected):
        """The program started without -server and without settings uses its default."""
        install(content)
        run = Run(program, server, display, work, arguments=[])
        try:
            wait_until("the start line", lambda: ", Server " in run.log())
            check(name, "Server %s\n" % expected in run.log(), run.log())
        finally:
            end_all(program)

    display_process, display = start_display()
    server = Nginx(service, work) if shutil.which("nginx") else DevServer(args.server, service,
                                                                          work)
    print("served by", server.name, flush=True)
    try:
        default_server_case("1.0 has the built-in server", old, BUILT_IN_SERVER)
        installed_entries_case()
        default_server_case("2.0 has the second release's", new, SECOND_SERVER)
        if isinstance(server, Nginx):
            status, headers = server.headers(V)
            check("nginx document headers", status == 200 and
                  headers.get("Cache-Control") == "no-cache" and
                  headers.get("Content-Encoding") == "gzip", headers)
            status, headers = server.headers(X)
            check("nginx program headers", status == 200 and
                  headers.get("Cache-Control", "").startswith("public"), headers)
            try:
                server.headers("/update-key.pub")
                check("nginx serves only the update", False, "update-key.pub was served")
            except urllib.error.HTTPError as error:
                check("nginx serves only the update", error.code == 404, error.code)

        # The update: found, verified, installed, the new version started and running; the
        # server reached through a slow relay (below).
        update_case("update", old, new, "1.0", "2.0", relayed=True)

        # A root-owned install (as CMake's install rule puts it): refused before the download.
        folder = os.path.join(work, "usr-local-bin")
        os.mkdir(folder)
        installed = os.path.join(folder, "vesktech")
        with open(installed, "wb") as f:
            f.write(old)
        os.chmod(installed, 0o755)
        user = None
        if os.getuid() == 0:
            user = pwd.getpwnam("nobody")
            os.chmod(folder, 0o755)
        else:
            os.chmod(folder, 0o555)
        server.reset()
        run = Run(installed, server, display, work, user=user)
        try:
            # setpriv runs the program in its own process.
            wait_until("the installed version's window",
                       lambda: visible_window(display, run.process.pid))
            line = NOT_WRITABLE % folder
            check("read-only folder requests", server.requests() == [V], server.requests())
            check("read-only folder log", run.log().count(line) == 1 and
                  "Update 1.0 -> 2.0" not in run.log(), run.log())
            check("read-only folder untouched", os.listdir(folder) == ["vesktech"] and
                  read(installed) == old, os.listdir(folder))
        finally:
            end_all(installed)
            os.chmod(folder, 0o755)

        # A document signed for Windows, replayed to Linux: refused before the download.
        right = read(document_path)
        with open(document_path, "w") as f:
            f.write(release("document", "--version", "2.0", "--platform", "windows-x64",
                            "--program", new_path, "--release", document["release"],
                            "--key", key).stdout)
        refused_case("windows document", old, [V], "1.0", inspector=True)
        with open(document_path, "wb") as f:
            f.write(right)

        # The program file changed after signing: downloaded, refused by its hash.
        tampered = bytearray(new)
        tampered[len(tampered) // 2] ^= 0xFF
        with open(new_path, "wb") as f:
            f.write(tampered)
        server.reset()
        install(old)
        run = Run(program, server, display, work)
        try:
            wait_until("the running version's window", lambda: run.process.poll() is not None or
                       visible_window(display, run.process.pid), 120)
            check("tampered program requests", server.requests() == [V, X], server.requests())
            check("tampered program file", read(program) == old, "the program file changed")
        finally:
            end_all(program)
        with open(new_path, "wb") as f:
            f.write(new)

        # The 1.0 folder served again: its signed document is older than 2.0's release.
        release_two = os.path.join(work, "release-2.0")
        shutil.copytree(service, release_two)
        for name in ("version", "vesktech"):
            shutil.copyfile(os.path.join(archive, "tech", platform, name),
                            os.path.join(service, "tech", platform, name))
        refused_case("replayed 1.0 document", new, [V], "2.0")

        # The operator's rollback: 1.0 signed anew from its release folder, taken by 2.0.
        shutil.rmtree(service)
        shutil.copytree(release_two, service)
        rolled = release("rollback", "--from", archive, "--key", key, "--out", service)
        check("rollback output", "rollback to 1.0" in rolled.stdout, rolled.stdout)
        refused = release("rollback", "--from", archive, "--key", other_key, "--out", service,
                          ok=False)
        check("rollback with another key refused", refused.returncode != 0, refused.stderr)
        update_case("rollback", new, old, "2.0", "1.0")
    finally:
        server.stop()
        display_process.terminate()
        display_process.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
