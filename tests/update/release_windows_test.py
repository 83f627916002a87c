#!/usr/bin/env python3
"""Signed Windows releases made as an operator makes them, taken under Wine:
`release.py build` (what `make release` runs) with a throw-away code-signing certificate of a
test CA signs each program before it is hashed, verifies the signature and builds the
certificate's subject in as the publisher; the 1.0 program, run under Wine with the test CA
trusted, takes the signed 2.0 from the service folder and starts it.

    release_windows_test.py --build-root DIR --server server.py --runner wine-run.sh
                            --trust-root update_trust_root.exe

The release build and the update key are kept in DIR; the certificates are made anew each run
(with the same subject, so the build stays as it is). Wine's prefix is VESK_WINEPREFIX.
"""
import argparse
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RELEASE = os.path.join(ROOT, "tools", "release", "release.py")
V, X = "/tech/version", "/tech/VeskRemoteTechniker.exe"
# Wine difference: Wine's CertNameToStrW puts some values with a blank in double quotes where
# Windows writes them bare (O=Vesk Test comes out as O="Vesk Test"), so the test's subject has
# blanks only where Wine, too, leaves them unquoted.
PUBLISHER = "CN=Vesk Release Test, O=Vesk, C=DE"


def openssl(folder, *argv):
    subprocess.run(["openssl", *argv], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, cwd=folder)


def make_certificates(folder):
    """A test CA and a code-signing certificate issued by it."""
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout",
            "ca.key", "-out", "ca.pem", "-subj", "/CN=Release Signing Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(folder, "leaf.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "sign.key", "-out",
            "sign.csr", "-subj", "/CN=Vesk Release Test/O=Vesk/C=DE")
    openssl(folder, "x509", "-req", "-in", "sign.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "leaf.ext", "-out", "sign.pem")
    with open(os.path.join(folder, "ca.pem")) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    with open(os.path.join(folder, "ca.der"), "wb") as f:
        f.write(der)
    return {name: os.path.join(folder, name) for name in ("ca.pem", "ca.der", "sign.pem",
                                                          "sign.key")}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def native(path):
    return "Z:" + path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-root", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--trust-root", required=True)
    args = parser.parse_args()

    os.makedirs(args.build_root, exist_ok=True)
    key = os.path.join(args.build_root, "test-key.pem")
    if not os.path.exists(key):
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out",
                        key], check=True)
    work = tempfile.mkdtemp(prefix="vesk-release-windows-")
    failures = []

    def check(name, condition, detail=""):
        print("%-32s %s %s" % (name, "ok" if condition else "FAILED", "" if condition else detail),
              flush=True)
        if not condition:
            failures.append(name)

    def wine(*command, timeout=120):
        return subprocess.run([args.runner, *command], capture_output=True, timeout=timeout + 30,
                              env=dict(os.environ, VESK_WINE_TIMEOUT=str(timeout)))

    server = None
    trusted = False
    prefix = os.environ.get("VESK_WINEPREFIX")
    try:
        certificates = make_certificates(work)
        service = os.path.join(work, "service")
        programs = {}
        for version in ("1.0", "2.0"):
            made = subprocess.run(
                [sys.executable, RELEASE, "build", "--version", version, "--key", key,
                 "--sign-cert", certificates["sign.pem"], "--sign-key", certificates["sign.key"],
                 "--sign-ca", certificates["ca.pem"], "--out", service, "--build-root",
                 args.build_root, "--platforms", "windows"], capture_output=True, text=True)
            check("release %s" % version, made.returncode == 0, made.stderr)
            if made.returncode != 0:
                return 1
            settings = [l.split(":", 1)[1].strip() for l in made.stdout.splitlines()
                        if l.strip().startswith("publisher:")]
            check("release %s publisher" % version, settings and all(
                p == PUBLISHER for p in settings) and "signed by %s and verified" % PUBLISHER in
                made.stdout, made.stdout)
            programs[version] = read(os.path.join(service, "tech", "VeskRemoteTechniker.exe"))
        # The served program is the signed one, and its document names the signed bytes.
        served = os.path.join(service, "tech", "VeskRemoteTechniker.exe")
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", certificates["ca.pem"],
                                   "-in", served], capture_output=True, text=True)
        check("served program signed", verified.returncode == 0, verified.stdout[-400:])
        with open(os.path.join(service, "tech", "version")) as f:
            document = json.load(f)
        sha = subprocess.run(["sha256sum", served], capture_output=True, text=True).stdout.split()[0]
        check("document names the signed file", document["sha256"] == sha, document)

        added = wine(args.trust_root, "add", native(certificates["ca.der"]))
        trusted = added.returncode == 0
        check("test CA trusted", trusted, added.stderr)

        server_process = subprocess.Popen([sys.executable, args.server, "--port", "0",
                                           "--release", service], stdout=subprocess.PIPE,
                                          text=True)
        server = server_process
        base = server_process.stdout.readline().strip()

        def requests():
            with urllib.request.urlopen(base + "/control/update", timeout=10) as answer:
                return json.loads(answer.read())["requests"]

        folder = os.path.join(work, "app")
        os.mkdir(folder)
        program = os.path.join(folder, "vesktech.exe")
        with open(program, "wb") as f:
            f.write(programs["1.0"])
        # 1.0 ends once it has started 2.0; 2.0 finds itself up to date and, without a WebView2
        # runtime under Wine, stops at its error box, which wineserver -k closes below.
        started = wine(program, "-server", base)
        check("1.0 ends after the update", started.returncode == 0, started.stderr)
        end = time.monotonic() + 60
        while time.monotonic() < end and requests() != [V, X, V]:
            time.sleep(0.2)
        check("update requests", requests() == [V, X, V], requests())
        check("update program file", read(program) == programs["2.0"], "not the signed 2.0")
        check("update old file", os.path.exists(program + ".old") and
              read(program + ".old") == programs["1.0"], ".old is not 1.0")
    finally:
        if trusted:
            wine(args.trust_root, "remove", native(certificates["ca.der"]))
        if server is not None:
            server.terminate()
            server.wait(timeout=30)
        if prefix:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix))
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
