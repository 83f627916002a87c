#!/usr/bin/env python3
"""The self-update over the real HTTP client, file system and process start, against the update
resources of the development server on loopback. A stand-in program plays the new version and
records the arguments it was started with. After every failing case the program file must be
unchanged and still run.

    loopback_test.py --probe P --stand-in S --server server.py --platform linux|win
                     --update-platform windows-x64|linux-<machine> [--runner wine-run.sh]
"""
import argparse
import base64
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_heads  # noqa: E402
from auth_proxy import AuthProxy  # noqa: E402

# The update resources of the platform under test (set from --update-platform).
V, X = "/tech/version", "/tech/VeskRemoteTechniker.exe"
REFUSED = "Update verworfen: keine Programmdatei für dieses System"

NASTY_ARGUMENTS = ["-server", "http://127.0.0.1:1/with blank", "", "quote\"inside",
                   "trailing\\", "trailing blank\\", "\\\\server\\share", "ümlaut €", "a\tb"]


class Server:
    def __init__(self, script, work, https_folder=None):
        command = [sys.executable, script, "--port", "0"]
        if https_folder:
            command += ["--https", https_folder]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, cwd=work)
        self.base = self.process.stdout.readline().decode().strip()
        if not self.base:
            raise RuntimeError("the update server did not start")
        self.context = None
        self.ca = os.path.join(https_folder, "ca.pem") if https_folder else None
        if https_folder:
            self.context = ssl.create_default_context(cafile=self.ca)

    def control(self, changes):
        request = urllib.request.Request(self.base + "/control/update",
                                         data=json.dumps(changes).encode(), method="POST")
        with urllib.request.urlopen(request, context=self.context, timeout=10) as response:
            response.read()

    def seen(self):
        with urllib.request.urlopen(self.base + "/control/update", context=self.context,
                                    timeout=10) as response:
            return json.loads(response.read())

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Harness:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        with open(args.stand_in, "rb") as f:
            stand_in = f.read()
        # Bytes after the end of the image keep it runnable and make the two versions differ.
        self.old = stand_in + b"\0running version"
        self.served = stand_in + b"\0served version"
        self.served_path = os.path.join(work, "served.bin")
        with open(self.served_path, "wb") as f:
            f.write(self.served)
        folder = os.path.join(work, "program")
        os.makedirs(folder)
        self.program = os.path.join(folder, "vesktech.exe" if args.platform == "win" else "vesktech")
        self.failures = []

    def native(self, path):
        """The path as the program under test sees it."""
        if self.args.platform == "win":
            return "Z:" + path.replace("/", "\\")
        return path

    def run(self, program_and_args, env=None):
        command = list(program_and_args)
        if self.args.runner:
            command = [self.args.runner] + command
        return subprocess.run(command, capture_output=True, env=env, timeout=120)

    def reset_files(self, leftover_new=None):
        for suffix in (".new", ".old", ".args"):
            path = self.program + suffix
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.remove(path)
        with open(self.program, "wb") as f:
            f.write(self.old)
        os.chmod(self.program, 0o755)
        if leftover_new is not None:
            with open(self.program + ".new", "wb") as f:
                f.write(leftover_new)
            os.chmod(self.program + ".new", 0o644)

    def probe_command(self, server, version_ms, download_ms, key=None):
        # A build with a key has a release number of its own (the documents below are of 200).
        command = [self.args.probe] + (["--key", key, "--release", "100"] if key else []) + [
            server, self.native(self.program), "1.0", str(version_ms),
            str(download_ms)] + NASTY_ARGUMENTS
        return [self.args.runner] + command if self.args.runner else command

    def start_probe(self, server, version_ms=8000, download_ms=300000):
        return subprocess.Popen(self.probe_command(server, version_ms, download_ms),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish_probe(self, process):
        stdout, stderr = process.communicate(timeout=120)
        return self.outcome(subprocess.CompletedProcess(process.args, process.returncode,
                                                        stdout, stderr))

    def probe(self, server, version_ms, download_ms, env, key=None):
        completed = subprocess.run(self.probe_command(server, version_ms, download_ms, key),
                                   capture_output=True, env=env, timeout=120)
        return self.outcome(completed)

    def outcome(self, completed):
        lines = completed.stdout.decode("utf-8", "replace").splitlines()
        logs = [l[4:] for l in lines if l.startswith("log ")]
        results = [l[7:] for l in lines if l.startswith("result ")]
        elapsed = [int(l[11:]) for l in lines if l.startswith("elapsed_ms ")]
        self.last_elapsed_ms = elapsed[0] if elapsed else None
        if completed.returncode != 0 or len(results) != 1:
            raise RuntimeError("probe failed (%d): %s %s" % (
                completed.returncode, completed.stdout, completed.stderr))
        return results[0] == "true", logs

    def wait_for_record(self, limit=60):
        path = self.program + ".args"
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if os.path.exists(path):
                time.sleep(0.2)  # written in one call; give it a moment to be closed
                with open(path, encoding="utf-8") as f:
                    return json.load(f)
            time.sleep(0.1)
        return None

    def read(self, suffix=""):
        path = self.program + suffix
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def check(self, name, condition, detail=""):
        if not condition:
            self.failures.append("%s: %s" % (name, detail))


def make_signed_versions(folder, stand_in):
    """The stand-in program signed by two publishers of one test CA, unsigned, and tampered
    with after signing."""
    def openssl(*argv):
        subprocess.run(["openssl", *argv], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", "ca.key",
            "-out", "ca.pem", "-subj", "/CN=Update Signing Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(folder, "leaf.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    files = {"unsigned": stand_in}
    for who in ("A", "B"):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", who + ".key", "-out",
                who + ".csr", "-subj", "/CN=Publisher %s/O=Test %s" % (who, who))
        openssl("x509", "-req", "-in", who + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", "leaf.ext", "-out", who + ".pem")
        for version in ("old", "new"):
            name = version + who
            files[name] = os.path.join(folder, name + ".exe")
            # The description makes the old and the new signed file differ.
            subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(folder, who + ".pem"),
                            "-key", os.path.join(folder, who + ".key"), "-n", version, "-in",
                            stand_in, "-out", files[name]], check=True, stdout=subprocess.DEVNULL)
    # A publisher whose CA the system does not trust.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout",
            "other-ca.key", "-out", "other-ca.pem", "-subj", "/CN=Untrusted Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "C.key", "-out", "C.csr",
            "-subj", "/CN=Publisher C/O=Test C")
    openssl("x509", "-req", "-in", "C.csr", "-CA", "other-ca.pem", "-CAkey", "other-ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "leaf.ext", "-out", "C.pem")
    files["oldC"] = os.path.join(folder, "oldC.exe")
    subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(folder, "C.pem"), "-key",
                    os.path.join(folder, "C.key"), "-n", "old", "-in", stand_in, "-out",
                    files["oldC"]], check=True, stdout=subprocess.DEVNULL)
    with open(files["newA"], "rb") as f:
        tampered = bytearray(f.read())
    tampered[0x1000] ^= 0xFF
    files["tamperedA"] = os.path.join(folder, "tamperedA.exe")
    with open(files["tamperedA"], "wb") as f:
        f.write(tampered)
    with open(os.path.join(folder, "ca.pem")) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    files["ca.der"] = os.path.join(folder, "ca.der")
    with open(files["ca.der"], "wb") as f:
        f.write(der)
    return files


def signature_cases(h, server, work):
    """A signed program takes only a replacement validly signed by the same publisher."""
    files = make_signed_versions(tempfile.mkdtemp(dir=work), h.args.stand_in)
    added = h.run([h.args.trust_root, "add", h.native(files["ca.der"])])
    h.check("signatures", added.returncode == 0, "the test CA was not added")
    try:
        A = "CN=Publisher A, O=Test A"
        table = [
            # No publisher named by the build: the running file's signature decides, and one
            # that does not verify (tampered with, or of an untrusted CA) refuses every update.
            ("oldA", "newA", "", True), ("oldA", "newB", "", False),
            ("oldA", "unsigned", "", False), ("oldA", "tamperedA", "", False),
            ("unsigned", "newB", "", True), ("unsigned", "unsigned", "", True),
            ("tamperedA", "newA", "", False), ("tamperedA", "unsigned", "", False),
            ("oldC", "newA", "", False),
            # The build's publisher decides, whatever the running file carries.
            ("unsigned", "newA", A, True), ("oldB", "newA", A, True),
            ("tamperedA", "newA", A, True), ("oldC", "newA", A, True),
            ("oldB", "newB", A, False), ("unsigned", "unsigned", A, False),
            ("oldA", "tamperedA", A, False), ("oldA", "oldC", A, False),
        ]
        for running, replacement, publisher, accepted in table:
            name = "signature_%s_by_%s%s" % (running, replacement,
                                             "_expecting_A" if publisher else "")
            completed = h.run([h.args.probe, "--check-replacement", h.native(files[running]),
                               h.native(files[replacement])] + ([publisher] if publisher else []))
            answer = completed.stdout.decode("utf-8", "replace").strip()
            h.check(name, answer.startswith("accepted" if accepted else "rejected"), answer)
            print("%-28s %s" % (name, "ok" if answer.startswith(
                "accepted" if accepted else "rejected") else "FAILED"), flush=True)
        # The whole update: refused for another publisher and for a running file whose
        # signature is broken, done for the same publisher.
        for running, served, expect in (("oldA", "newB", False), ("tamperedA", "newA", False),
                                        ("oldA", "newA", True)):
            with open(files[running], "rb") as f:
                h.old = f.read()
            with open(files[served], "rb") as f:
                h.served = f.read()
            with open(h.served_path, "wb") as f:
                f.write(h.served)
            run_case(h, server, "signed_update_%s_by_%s" % (running, served), {}, expect, [
                V, X])
    finally:
        h.run([h.args.trust_root, "remove", h.native(files["ca.der"])])


def serve_file(h, work, name, content):
    """Serves `content` as the program file for one case; the harness's own served file stays."""
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(content)
    return path


def foreign_program_cases(h, server, work):
    """A file that is no program for this system and machine is refused after the download,
    with one log line, and the program file stays byte for byte."""
    with open(h.args.stand_in, "rb") as f:
        stand_in = f.read()
    if h.args.platform == "linux":
        # The Windows program's first bytes, and a real program patched to another machine.
        foreign = [("windows_program", program_heads.pe_head() + b"\0" * 65536),
                   ("other_machine_aarch64", program_heads.with_machine(stand_in, 183)),
                   ("elf_32_bit", program_heads.elf_head(cls=1, machine=3) + b"\0" * 4096)]
    else:
        # A real Linux program, the stand-in patched to ARM64, and a console program.
        with open(os.path.realpath(shutil.which("true") or sys.executable), "rb") as f:
            linux_program = f.read()
        patched = bytearray(stand_in)
        pe = int.from_bytes(patched[0x3c:0x40], "little")
        patched[pe + 4:pe + 6] = (0xaa64).to_bytes(2, "little")
        with open(h.args.probe, "rb") as f:
            console = f.read()
        foreign = [("linux_program", linux_program), ("other_machine_arm64", bytes(patched)),
                   ("console_program", console)]
    for name, content in foreign:
        path = serve_file(h, work, name + ".bin", content)
        run_case(h, server, name, {"file": path}, False, [V, X], refused=True)
    if h.args.platform == "linux":
        # A program of the right kind whose exec fails (its program headers are missing): the
        # swap is undone and the running version is the program file again.
        path = serve_file(h, work, "unrunnable.bin", program_heads.elf_head() + b"x" * 4096)
        run_case(h, server, "exec_fails_swap_undone", {"file": path}, False, [V, X])


def document_signature_cases(h, server, work):
    """A build with an update key takes only a document signed for its platform, version and
    file; without a valid signature nothing is downloaded."""
    folder = tempfile.mkdtemp(dir=work)
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key],
                   check=True, stdout=subprocess.DEVNULL)
    public = subprocess.run(["openssl", "ec", "-in", key, "-pubout"], check=True,
                            capture_output=True).stdout.decode()
    public_key = "".join(l for l in public.splitlines() if not l.startswith("-----"))
    sha = subprocess.run(["openssl", "dgst", "-sha256", "-r", h.served_path], check=True,
                         capture_output=True).stdout.decode().split()[0]

    def signature(platform, version="2.0", release="200"):
        text = os.path.join(folder, "signed.txt")
        with open(text, "w") as f:
            f.write("%s\n%s\n%s\n%s\n" % (platform, version, sha, release))
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, text], check=True,
                             capture_output=True).stdout
        return base64.b64encode(der).decode()

    other = "linux-x86_64" if h.args.update_platform == "windows-x64" else "windows-x64"
    run_case(h, server, "signed_document", {"signature": signature(h.args.update_platform),
                                            "release": "200"}, True, [V, X], key=public_key)
    run_case(h, server, "signature_missing", {"release": "200"}, False, [V], logged=False,
             key=public_key)
    # A document of a release before the running build's (100), replayed.
    run_case(h, server, "document_of_an_earlier_release",
             {"signature": signature(h.args.update_platform, release="50"), "release": "50"},
             False, [V], logged=False, key=public_key)
    run_case(h, server, "release_changed_after_signing",
             {"signature": signature(h.args.update_platform), "release": "300"}, False, [V],
             logged=False, key=public_key)
    run_case(h, server, "signature_of_other_version",
             {"signature": signature(h.args.update_platform, "2.1"), "release": "200"}, False,
             [V], logged=False, key=public_key)
    run_case(h, server, "signature_for_" + other, {"signature": signature(other),
                                                   "release": "200"}, False, [V],
             logged=False, key=public_key)
    # Upper case in the document, lower case in the signed text.
    run_case(h, server, "signed_document_upper_case_hash",
             {"sha256": "upper", "signature": signature(h.args.update_platform),
              "release": "200"}, True, [V, X],
             key=public_key)


def version_stream_cases(h, server):
    """Version documents that do not end: the check ends with the document, or after 64 KiB of
    decompressed text, and closes the connection itself."""
    endless = 8 << 30
    table = [
        # The server keeps the connection open after a complete document, for less time than
        # the check would wait: a check that waited for the end would see the server close it.
        ("version_held_open", {"version_hold": 60}, True, [V, X], 100000),
        ("version_endless_blanks", {"version_body": "", "version_flood": endless}, False, [V],
         30000),
        ("version_endless_object", {"version_body": '{"version":"2.0",',
                                    "version_flood": endless}, False, [V], 30000),
        # 8 GiB of blanks in about 8 MB of gzip. Wine's client does not ask for gzip, so there
        # the same blanks come uncompressed.
        ("version_gzip_bomb", {"version_body": "", "version_flood": endless,
                               "version_gzip": True}, False, [V], 30000),
    ]
    for name, changes, expect, requests, version_ms in table:
        run_case(h, server, name, changes, expect, requests, logged=expect, version_ms=version_ms)
        streams = []
        end = time.monotonic() + 20
        while not streams and time.monotonic() < end:
            streams = server.seen()["version_streams"]
            time.sleep(0.1)
        h.check(name, len(streams) == 1 and streams[0]["client_closed"],
                "the client did not close the connection: %r" % (streams,))
        h.check(name, all(s["sent"] < 64 << 20 for s in streams),
                "the client read on: %r" % (streams,))
        if name == "version_gzip_bomb" and h.args.platform == "linux":
            h.check(name, streams and streams[0]["gzip"], "the bomb was not sent compressed")


def concurrent_cases(h, server):
    """Two processes update at once from a slow server: one of them updates, the other goes on
    starting, and the program file is only ever the old or the new version, never a mix."""
    slow = {"reset": True, "version": "2.0", "file": h.served_path, "trickle": 0.1,
            "trickle_piece": 65536}

    def wait_for_download(limit=60):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if X in server.seen()["requests"]:
                return True
            time.sleep(0.05)
        return False

    # Both at the same moment.
    server.control(slow)
    h.reset_files()
    first, second = h.start_probe(server.base), h.start_probe(server.base)
    results = [h.finish_probe(first), h.finish_probe(second)]
    name = "two_updates_at_once"
    h.check(name, sorted(r[0] for r in results) == [False, True], "results %r" % (results,))
    h.check(name, server.seen()["requests"].count(X) == 1, "requests %r" % (
        server.seen()["requests"],))
    h.check(name, h.read() == h.served, "the program file is not the served one")
    h.check(name, h.read(".new") is None, "a .new file is left")
    h.check(name, h.wait_for_record() == NASTY_ARGUMENTS, "the new version did not start")
    print("%-28s %s" % (name, "ok" if not any(f.startswith(name + ":") for f in h.failures)
                        else "FAILED"), flush=True)

    # The one that downloads is cut short while the other tries: the file stays the old one.
    if h.args.platform != "win":  # the probe under Wine is not ended by ending its runner
        name = "update_cut_short_beside_another"
        server.control(slow)
        h.reset_files()
        first = h.start_probe(server.base)
        h.check(name, wait_for_download(), "no download started")
        second = h.start_probe(server.base)
        result, logs = h.finish_probe(second)
        h.check(name, not result and logs == [], "the second process updated: %r" % (logs,))
        first.kill()
        first.communicate()
        h.check(name, server.seen()["requests"].count(X) == 1, "requests %r" % (
            server.seen()["requests"],))
        h.check(name, h.read() == h.old, "the program file changed")
        h.check(name, h.read(".old") is None, ".old appeared")
        print("%-28s %s" % (name, "ok" if not any(f.startswith(name + ":") for f in h.failures)
                            else "FAILED"), flush=True)


def leftover_new_cases(h, server, work):
    """Whatever has the name of the download target is removed, never written through; when it
    cannot be removed, the update is abandoned."""
    if h.args.platform != "win":  # Wine makes no Windows link of a Unix one
        victim = os.path.join(work, "victim")
        with open(victim, "wb") as f:
            f.write(b"someone else's file")
        server.control({"reset": True, "version": "2.0", "file": h.served_path})
        h.reset_files()
        os.symlink(victim, h.program + ".new")
        run_case(h, server, "new_is_a_link", {}, True, [V, X], keep_files=True)
        with open(victim, "rb") as f:
            h.check("new_is_a_link", f.read() == b"someone else's file", "written through")

    foreign_link_case(h, server, work)

    name = "new_cannot_be_removed"
    server.control({"reset": True, "version": "2.0", "file": h.served_path})
    h.reset_files()
    os.mkdir(h.program + ".new")
    with open(os.path.join(h.program + ".new", "inside"), "wb") as f:
        f.write(b"x")
    result, logs = h.probe(server.base, 8000, 300000, None)
    h.check(name, not result, "updated")
    h.check(name, server.seen()["requests"] == [V, X], "requests %r" % (server.seen()["requests"],))
    h.check(name, h.read() == h.old, "the program file changed")
    h.check(name, os.path.isfile(os.path.join(h.program + ".new", "inside")), ".new was emptied")
    h.check(name, h.read(".old") is None, ".old appeared")
    print("%-28s %s" % (name, "ok" if not any(f.startswith(name + ":") for f in h.failures)
                        else "FAILED"), flush=True)
    h.reset_files()


def https_downgrade_case(h, https, plain, env=None, address=None):
    """An https server that sends the program file's request on to an http address: the file
    and its hash would travel unprotected, so the redirect is not followed."""
    plain.control({"reset": True, "version": "2.0", "file": h.served_path})
    run_case(h, https, "https_to_http_redirect", {"program_location": plain.base + X}, False,
             [V, X], env=env, address=address)
    h.check("https_to_http_redirect", plain.seen()["requests"] == [],
            "the http server was asked: %r" % (plain.seen()["requests"],))


def foreign_link_case(h, server, work):
    """The program in a folder every user may add to (sticky, like /tmp), where another user has
    put a ".new" link to a file of the updating user's: the link cannot be removed, and the
    download must not be written through it. Needs a superuser to play both users."""
    name = "new_foreign_link"
    if h.args.platform != "linux" or os.getuid() != 0:
        print("%-28s skipped (needs a superuser on Linux)" % name, flush=True)
        return
    user = 65534
    os.chmod(work, 0o711)
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    program = os.path.join(shared, "vesktech")
    victim = os.path.join(shared, "victim")
    for path, content, mode in ((program, h.old, 0o755), (victim, b"the user's own data", 0o644)):
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)
        os.chown(path, user, user)
    os.symlink(victim, program + ".new")  # the superuser plays the other user
    server.control({"reset": True, "version": "2.0", "file": h.served_path})

    def as_user():
        os.setgroups([])
        os.setgid(user)
        os.setuid(user)
    completed = subprocess.run([h.args.probe, server.base, program, "1.0", "8000", "300000"],
                               capture_output=True, timeout=120, preexec_fn=as_user)
    result, logs = h.outcome(completed)
    h.check(name, not result, "updated")
    h.check(name, server.seen()["requests"] == [V, X],
            "requests %r" % (server.seen()["requests"],))
    with open(victim, "rb") as f:
        h.check(name, f.read() == b"the user's own data", "written through the link")
    with open(program, "rb") as f:
        h.check(name, f.read() == h.old, "the program file changed")
    h.check(name, os.path.islink(program + ".new"), "the link is gone")
    print("%-28s %s" % (name, "ok" if not any(f.startswith(name + ":") for f in h.failures)
                        else "FAILED"), flush=True)


def run_case(h, server, name, changes, expect, requests=None, logged=True, version_ms=8000,
             download_ms=300000, env=None, leftover_new=None, address=None, keep_files=False,
             refused=False, key=None):
    server.control(dict({"reset": True, "version": "2.0", "file": h.served_path}, **changes))
    if not keep_files:
        h.reset_files(leftover_new)
    result, logs = h.probe(address or server.base, version_ms, download_ms, env, key)
    h.check(name, result == expect, "result %s, expected %s" % (result, expect))
    expected_log = (["Update 1.0 -> 2.0"] if logged else []) + ([REFUSED] if refused else [])
    h.check(name, logs == expected_log, "log %r" % logs)
    seen = server.seen()
    if requests is not None:
        h.check(name, seen["requests"] == requests, "requests %r" % seen["requests"])
    # The requests carry no header of the program's own.
    h.check(name, all(agent is None for agent in seen["agents"]),
            "User-Agent %r" % (seen["agents"],))
    if expect:
        h.check(name, h.read() == h.served, "the program file is not the served one")
        h.check(name, h.read(".old") == h.old, "the .old file is not the running version")
        h.check(name, not os.path.lexists(h.program + ".new"), "a .new file is left")
        record = h.wait_for_record()
        h.check(name, record == NASTY_ARGUMENTS, "the new version got %r" % (record,))
    else:
        h.check(name, h.read() == h.old, "the program file changed")
        h.check(name, h.read(".new") is None, "a .new file is left")
        h.check(name, h.read(".old") is None, ".old appeared")
        h.check(name, h.read(".args") is None, "a program was started")
        if h.args.platform != "win":  # under Wine the runnability is checked once, at the end
            h.run([h.program, "still", "runs"])
            h.check(name, h.wait_for_record(10) == ["still", "runs"], "the program file no longer runs")
    print("%-28s %s" % (name, "ok" if not any(f.startswith(name + ":") for f in h.failures)
                        else "FAILED"), flush=True)
    return seen


def proxy_credentials_cases(h, server, port):
    """A proxy that asks for Basic credentials gets those of its address (percent-decoded) on
    its 407, and only it: no Authorization header for a server reaches it, the server sees
    only the requests, and the log holds no password. Wrong ones end the update after one
    answer."""
    proxy = AuthProxy("techniker", "geh@im:1", "127.0.0.1:" + port)
    try:
        address = "http://update.invalid"
        good = dict(os.environ, HTTP_PROXY="http://techniker:geh%40im%3A1@127.0.0.1:" +
                    str(proxy.port))
        run_case(h, server, "proxy_credentials", {}, True, [V, X], env=good, address=address)
        seen = proxy.seen()
        h.check("proxy_credentials", [c for c, _ in seen].count(proxy.expected) == 2,
                "the proxy got %r" % (seen,))
        h.check("proxy_credentials", not any(server_auth for _, server_auth in seen),
                "an Authorization header reached the proxy")
        proxy.reset()
        wrong = dict(os.environ, HTTP_PROXY="http://techniker:falsch@127.0.0.1:" +
                     str(proxy.port))
        run_case(h, server, "proxy_credentials_wrong", {}, False, [], logged=False, env=wrong,
                 address=address)
        # Asked once more with them, and then no more. (Wine's WinHTTP sends the request once
        # more without them after they were set, and answers that 407 with them itself: one
        # request more there.)
        most = 3 if h.args.platform == "win" else 2
        h.check("proxy_credentials_wrong", len(proxy.seen()) <= most,
                "the proxy was asked %r" % (proxy.seen(),))
    finally:
        proxy.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--server", required=True, help="the development server's script")
    parser.add_argument("--platform", choices=["linux", "win"], required=True)
    parser.add_argument("--update-platform", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--trust-root", help="Windows: program that adds/removes a trusted root")
    args = parser.parse_args()
    global V, X
    if args.update_platform != "windows-x64":
        V, X = ("/tech/%s/version" % args.update_platform,
                "/tech/%s/vesktech" % args.update_platform)

    work = tempfile.mkdtemp(prefix="vesk-update-")
    h = Harness(args, work)
    server = Server(args.server, work)
    https = None
    try:
        run_case(h, server, "same_version", {"version": "1.0"}, False, [V], logged=False)
        run_case(h, server, "update", {}, True, [V, X])
        run_case(h, server, "not_found", {"file_status": 404}, False, [V, X])
        run_case(h, server, "wrong_hash", {"sha256": "wrong"}, False, [V, X])
        run_case(h, server, "sha256_63", {"sha256": "short"}, False, [V], logged=False)
        run_case(h, server, "sha256_65", {"sha256": "long"}, False, [V], logged=False)
        run_case(h, server, "sha256_not_hex", {"sha256": "nothex"}, False, [V, X])
        run_case(h, server, "sha256_upper_case", {"sha256": "upper"}, True, [V, X])
        run_case(h, server, "version_error_status", {"version_status": 500}, True, [V, X])
        run_case(h, server, "text_after_document", {"version_suffix": "\n<html>{"}, True, [V, X])
        seen = run_case(h, server, "gzip", {"gzip": True}, True, [V, X])
        # Wine's WinHTTP cannot undo gzip, so there the client does not ask for it.
        if args.platform == "linux":
            h.check("gzip", seen["gzipped"] >= 1, "the file was not sent compressed")
        chain = ["/tech/redirect/%d%s" % (n, X) for n in range(9, -1, -1)]
        run_case(h, server, "redirects_10", {"redirects": 10}, True, [V, X] + chain)
        # The eleventh redirect is received but not followed.
        run_case(h, server, "redirects_11", {"redirects": 11}, False,
                 [V, X] + ["/tech/redirect/%d%s" % (n, X) for n in range(10, 0, -1)])
        run_case(h, server, "cut_short_with_length", {"truncate": 3000}, False, [V, X])
        run_case(h, server, "cut_short_without_length", {"truncate": 3000, "declare_length": False},
                 False, [V, X])
        run_case(h, server, "whole_without_length", {"declare_length": False}, True, [V, X])
        run_case(h, server, "download_stalls", {"stall": 5}, False, [V, X], download_ms=1500)
        # Data keeps coming, but the time-out covers the whole body.
        run_case(h, server, "download_trickles", {"trickle": 0.05}, False, [V, X],
                 download_ms=1500)
        run_case(h, server, "version_stalls", {"version_stall": 5}, False, [V], logged=False,
                 version_ms=1500)
        # Every read gets a byte within its own time-out, but the whole head would take about
        # 20 s: the request still ends at its deadline (the client's own wait for each step
        # keeps it, on Windows and under Wine alike).
        run_case(h, server, "version_head_trickles", {"version_head_trickle": 0.2}, False, [V],
                 logged=False, version_ms=1500)
        h.check("version_head_trickles", h.last_elapsed_ms is not None and
                h.last_elapsed_ms < 5000, "the request took %s ms" % h.last_elapsed_ms)
        # Longer than the download, and not executable: both must not survive.
        run_case(h, server, "leftover_new", {}, True, [V, X], leftover_new=b"x" * (1 << 22))
        run_case(h, server, "invalid_address", {}, False, [], logged=False,
                 address="127.0.0.1:1/no-scheme")
        foreign_program_cases(h, server, work)
        document_signature_cases(h, server, work)
        version_stream_cases(h, server)
        concurrent_cases(h, server)
        leftover_new_cases(h, server, work)

        # Proxies: only from the environment, never for the local host, not for NO_PROXY hosts.
        port = server.base.rsplit(":", 1)[1]
        dead_proxy = dict(os.environ, HTTP_PROXY="http://127.0.0.1:1",
                          HTTPS_PROXY="http://127.0.0.1:1")
        run_case(h, server, "local_host_not_proxied", {}, True, [V, X], env=dead_proxy)
        via_server = dict(os.environ, HTTP_PROXY="127.0.0.1:" + port, NO_PROXY="example.org")
        run_case(h, server, "proxy_from_environment", {}, True, [V, X], env=via_server,
                 address="http://update.invalid")
        via_server["NO_PROXY"] = "other.example, .invalid"
        run_case(h, server, "no_proxy_goes_direct", {}, False, [], logged=False, env=via_server,
                 address="http://update.invalid")
        proxy_credentials_cases(h, server, port)

        # https: a certificate the system does not trust, then the test CA trusted.
        https = Server(args.server, work, tempfile.mkdtemp(dir=work))
        run_case(h, https, "https_untrusted", {}, False, logged=False)
        if args.platform == "linux":
            env = dict(os.environ, SSL_CERT_FILE=https.ca)
            run_case(h, https, "https_trusted", {}, True, [V, X], env=env)
            https_downgrade_case(h, https, server, env=env)
        elif args.trust_root:
            with open(https.ca) as f:
                der = ssl.PEM_cert_to_DER_cert(f.read())
            trusted_ca = os.path.join(work, "ca.der")
            with open(trusted_ca, "wb") as f:
                f.write(der)
            added = h.run([args.trust_root, "add", h.native(trusted_ca)])
            h.check("https_trusted", added.returncode == 0, "the test CA was not added: %r" % (
                added.stderr,))
            try:
                # Wine matches the host name only against DNS names of the certificate, not
                # its IP addresses, so the local host is named.
                run_case(h, https, "https_trusted", {}, True, [V, X],
                         address=https.base.replace("127.0.0.1", "localhost"))
                https_downgrade_case(h, https, server,
                                     address=https.base.replace("127.0.0.1", "localhost"))
            finally:
                h.run([args.trust_root, "remove", h.native(trusted_ca)])

        if args.platform == "win":
            signature_cases(h, server, work)
            h.reset_files()
            h.run([h.program, "still", "runs"])
            h.check("runnable", h.wait_for_record() == ["still", "runs"],
                    "the program file no longer runs")
    finally:
        server.stop()
        if https:
            https.stop()
        shutil.rmtree(work, ignore_errors=True)

    for failure in h.failures:
        print("FAILED " + failure)
    return 1 if h.failures else 0


if __name__ == "__main__":
    sys.exit(main())
