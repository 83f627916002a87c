#!/usr/bin/env python3
"""Release builds of the technician program and the service folder they are served from.

    release.py build --version V [--key PRIVATE.pem] [--new-key] [--server URL]
                     [--sign-cert CERT.pem --sign-key KEY.pem [--sign-ca CA.pem]
                      [--sign-timestamp URL]]
                     --out DIR [--build-root build] [--platforms linux,windows] [--jobs 4]
        builds each program as a release build of version V, configured afresh with every
        setting named (version, default server, update key, publisher, release number), and
        writes the service folder DIR:
            DIR/tech/version, DIR/tech/VeskRemoteTechniker.exe           (Windows)
            DIR/tech/linux-<machine>/version, DIR/tech/linux-<machine>/vesktech   (Linux)
            DIR/update-key.pub        the public key of this release (kept for the next one)
        each version document with the program's SHA-256, the release number and, with a key,
        its signature. With a certificate the Windows program is Authenticode-signed before it
        is hashed, and its subject becomes the build's publisher. A release with a key other
        than the last one in DIR, or with none, is refused unless --new-key is given.
    release.py rollback --from OLD --key PRIVATE.pem [--new-key] --out DIR
        writes the programs of the release folder OLD into DIR again, signed with a fresh
        release number, so that programs of every later release take them.
    release.py public-key PRIVATE.pem
        prints the key's public half as the build takes it (VESK_UPDATE_KEY).
    release.py publisher CERT.pem
        prints the certificate's subject as Windows writes it (VESK_UPDATE_PUBLISHER).
    release.py document --version V --platform P --program FILE --release N [--key PRIVATE.pem]
        prints the version document of FILE for platform P.

The private keys (the update key, ECDSA P-256: `openssl ecparam -name prime256v1 -genkey
-noout -out key.pem`, and the code-signing key) are read from the files named on the command
line and only ever handed to openssl and osslsigncode; they never enter the repository or a
build folder. Standard library, openssl and osslsigncode only.
"""
import argparse
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The fixed start of a P-256 public key in Base64, as the build checks it.
P256_PREFIX = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE"


def fail(text):
    sys.exit("release: " + text)


def openssl(*arguments, data=None):
    completed = subprocess.run(["openssl", *arguments], input=data, capture_output=True)
    if completed.returncode != 0:
        fail("openssl %s: %s" % (arguments[0], completed.stderr.decode(errors="replace").strip()))
    return completed.stdout


def public_key(private_key):
    pem = openssl("pkey", "-in", private_key, "-pubout").decode()
    key = "".join(line for line in pem.splitlines() if not line.startswith("-----"))
    if not key.startswith(P256_PREFIX) or len(base64.b64decode(key)) != 91:
        fail("%s is not an ECDSA P-256 key" % private_key)
    return key


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# The bytes src/update/document_signature.cpp (signedDocumentText) verifies: change both
# together.
def signed_text(platform, version, sha256, release):
    return ("%s\n%s\n%s\n%d\n" % (platform, version, sha256.lower(), release)).encode()


def document(version, platform, program, release, private_key=None):
    """The version document of `program`: its SHA-256, the release number and, with a key, the
    signature over the platform, the version, that hash and the number (verified once more
    with the key's public half)."""
    sha = sha256_of(program)
    content = {"version": version, "sha256": sha, "release": str(release)}
    if private_key:
        text = signed_text(platform, version, sha, release)
        with tempfile.TemporaryDirectory() as scratch:
            signed = os.path.join(scratch, "signed.txt")
            signature = os.path.join(scratch, "signature.der")
            public = os.path.join(scratch, "public.pem")
            with open(signed, "wb") as f:
                f.write(text)
            openssl("dgst", "-sha256", "-sign", private_key, "-out", signature, signed)
            with open(public, "wb") as f:
                f.write(openssl("pkey", "-in", private_key, "-pubout"))
            openssl("dgst", "-sha256", "-verify", public, "-signature", signature, signed)
            with open(signature, "rb") as f:
                content["signature"] = base64.b64encode(f.read()).decode()
    return json.dumps(content) + "\n"


# Windows' names of the subject's attributes (CertNameToStrW, CERT_X500_NAME_STR), by openssl's
# short names.
WINDOWS_ATTRIBUTES = {"CN": "CN", "O": "O", "OU": "OU", "C": "C", "L": "L", "ST": "S",
                      "street": "STREET", "emailAddress": "E", "DC": "DC", "title": "T",
                      "GN": "G", "SN": "SN", "initials": "I", "serialNumber": "SERIALNUMBER"}
# Characters for which Windows puts a value in double quotes.
WINDOWS_QUOTED = set(',+="\n<>#;')


def publisher_of(certificate):
    """The certificate's subject as the Windows program reads its publisher: the attributes in
    the order they are encoded, "KEY=value" joined by ", ", values with special characters in
    double quotes (inner ones doubled)."""
    text = openssl("x509", "-in", certificate, "-noout", "-subject", "-nameopt",
                   "sep_multiline,sname,utf8,-esc_msb,-esc_2253,esc_ctrl").decode()
    parts = []
    for line in text.splitlines()[1:]:
        name, _, value = line.strip().partition("=")
        if name not in WINDOWS_ATTRIBUTES or not value:
            fail("%s: the subject's attribute %r has no name the Windows program knows; "
                 "use a certificate with CN, O, OU, C, L, ST" % (certificate, name))
        if value != value.strip() or any(c in WINDOWS_QUOTED for c in value):
            value = '"%s"' % value.replace('"', '""')
        parts.append("%s=%s" % (WINDOWS_ATTRIBUTES[name], value))
    if not parts:
        fail("%s: the certificate names no subject" % certificate)
    return ", ".join(parts)


def sign_program(program, certificate, key, ca, timestamp):
    """Authenticode-signs a copy of the Windows program beside it and verifies the signature;
    returns the copy's path. The build's own file stays as it was linked."""
    signed = os.path.splitext(program)[0] + "-signed.exe"
    # osslsigncode writes no file that exists.
    if os.path.exists(signed):
        os.remove(signed)
    command = ["osslsigncode", "sign", "-certs", certificate, "-key", key, "-h", "sha256",
               "-n", "Vesk Viruve Techniker"]
    if timestamp:
        command += ["-ts", timestamp]
    for step in (command + ["-in", program, "-out", signed],
                 ["osslsigncode", "verify", "-CAfile", ca, "-in", signed]):
        completed = subprocess.run(step, capture_output=True, text=True)
        if completed.returncode != 0:
            if os.path.exists(signed):
                os.remove(signed)
            # Its report is long; the reason is in its last lines.
            report = (completed.stdout + completed.stderr).strip().splitlines()
            fail("osslsigncode %s %s: %s" % (step[1], program, "\n".join(report[-6:])))
    return signed


def build(platform, settings, build_root, jobs):
    """Configures afresh and builds the program of one platform; returns (program, update
    platform, the settings as the build took them)."""
    folder = os.path.join(build_root, "release-" + platform)
    # --fresh: no value set by hand in an earlier configure of this folder goes into a release.
    command = ["cmake", "--fresh", "--preset", platform, "-B", folder,
               "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"]
    command += ["-D%s=%s" % (name, value) for name, value in sorted(settings.items())]
    for step in (command, ["cmake", "--build", folder, "--target", "vesktech", "-j", str(jobs)]):
        if subprocess.run(step, cwd=ROOT, stdout=subprocess.DEVNULL).returncode != 0:
            fail("%s failed" % " ".join(step))
    with open(os.path.join(folder, "update-platform.txt")) as f:
        update_platform = f.read().strip()
    name = "vesktech.exe" if platform == "windows" else "vesktech"
    return os.path.join(folder, "bin", name), update_platform, cache_values(folder)


def cache_values(folder):
    """The build's VESK_ settings as its cache holds them."""
    values = {}
    with open(os.path.join(folder, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            if name.startswith("VESK_"):
                values[name.partition(":")[0]] = value
    return values


def print_settings(title, settings):
    print(title)
    for label, name in (("version", "VESK_APP_VERSION"), ("default server", "VESK_DEFAULT_SERVER"),
                        ("update key", "VESK_UPDATE_KEY"), ("publisher", "VESK_UPDATE_PUBLISHER"),
                        ("release number", "VESK_RELEASE_NUMBER")):
        if name in settings:
            print("  %-15s %s" % (label + ":", settings[name] or "(none)"))
    sys.stdout.flush()


KEY_FILE = "update-key.pub"


def recorded_key(out):
    """The public key of the last release made in `out`, or None."""
    try:
        with open(os.path.join(out, KEY_FILE)) as f:
            return f.read().strip() or None
    except FileNotFoundError:
        return None


def check_key(out, key, new_key, source=None):
    """Refuses a release that the programs installed from `out` (or built into `source`'s
    programs) would not take, unless the operator says it is meant."""
    last = recorded_key(out)
    if new_key:
        print("NEW_KEY=1: the programs installed so far will not take this release; every "
              "technician has to install it by hand.")
        return
    if not key:
        fail("a release without KEY is refused: programs with an update key will not take its "
             "documents (NEW_KEY=1 makes it anyway)")
    if last and last != key:
        fail("KEY is not the key of the last release in %s (%s): the programs installed from "
             "it will not take this release (NEW_KEY=1 makes it anyway)" % (out, KEY_FILE))
    if source is not None and recorded_key(source) not in (None, key):
        fail("KEY is not the key built into the programs of %s: after the rollback they would "
             "take no later release signed with it (NEW_KEY=1 makes it anyway)" % source)


def documents_in(out):
    """The version documents of the service folder `out`: (path, content)."""
    tech = os.path.join(out, "tech")
    found = []
    for path in [os.path.join(tech, "version")] + [
            os.path.join(tech, entry, "version")
            for entry in (sorted(os.listdir(tech)) if os.path.isdir(tech) else [])]:
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                try:
                    found.append((path, json.load(f)))
                except ValueError:
                    fail("%s is no version document" % path)
    return found


def next_release_number(out):
    """The seconds since 1970, but always past the last release in `out`: two releases within
    one second, or a clock set back, must still give a greater number."""
    last = 0
    for _, content in documents_in(out):
        number = str(content.get("release", ""))
        if number.isdigit():
            last = max(last, int(number))
    return max(int(time.time()), last + 1)


# The paths src/update/platform.cpp (updatePlatform) asks the service for.
def place(program, update_platform, version, release, key_file, out):
    if update_platform == "windows-x64":
        folder, name = os.path.join(out, "tech"), "VeskRemoteTechniker.exe"
    else:
        folder, name = os.path.join(out, "tech", update_platform), "vesktech"
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, name)
    # Written under another name and renamed, so a server reading the folder meanwhile never
    # serves half a program or a document of another file.
    shutil.copyfile(program, target + ".part")
    os.chmod(target + ".part", 0o755)
    os.replace(target + ".part", target)
    with open(os.path.join(folder, "version.part"), "w") as f:
        f.write(document(version, update_platform, target, release, key_file))
    os.replace(os.path.join(folder, "version.part"), os.path.join(folder, "version"))
    print("%s: %s" % (update_platform, os.path.relpath(target, out)))


def record_key(out, key):
    path = os.path.join(out, KEY_FILE)
    if key:
        with open(path + ".part", "w") as f:
            f.write(key + "\n")
        os.replace(path + ".part", path)
    elif os.path.exists(path):
        os.remove(path)


def make_release(args):
    if not args.version or args.version == "dev" or any(c in args.version for c in "\n\r\""):
        fail("a release needs a version other than \"dev\"")
    if bool(args.sign_cert) != bool(args.sign_key):
        fail("SIGN_CERT and SIGN_KEY go together")
    platforms = args.platforms.split(",")
    for platform in platforms:
        if platform not in ("linux", "windows"):
            fail("unknown platform %r" % platform)
    out = os.path.abspath(args.out)
    key = public_key(args.key) if args.key else ""
    check_key(out, key, args.new_key)
    publisher = publisher_of(args.sign_cert) if args.sign_cert else ""
    release = next_release_number(out)
    settings = {"VESK_APP_VERSION": args.version, "VESK_UPDATE_KEY": key,
                "VESK_RELEASE_NUMBER": str(release)}
    if args.server:
        settings["VESK_DEFAULT_SERVER"] = args.server
    print_settings("release %s into %s:" % (args.version, out), dict(
        settings, VESK_DEFAULT_SERVER=args.server or "(the built-in default)",
        VESK_UPDATE_PUBLISHER=publisher))
    built = []
    for platform in platforms:
        wanted = dict(settings, VESK_UPDATE_PUBLISHER=publisher if platform == "windows" else "")
        program, update_platform, taken = build(platform, wanted, os.path.abspath(args.build_root),
                                                args.jobs)
        for name, value in wanted.items():
            if taken.get(name) != value:
                fail("the %s build took %s=%r, not %r" % (platform, name, taken.get(name), value))
        print_settings("%s build (%s):" % (platform, os.path.relpath(program, ROOT)), taken)
        if platform == "windows" and args.sign_cert:
            program = sign_program(program, args.sign_cert, args.sign_key, args.sign_ca,
                                   args.sign_timestamp)
            print("windows program signed by %s and verified" % publisher)
        built.append((program, update_platform))
    # Only once every program is built: a failed build leaves the last release whole.
    os.makedirs(out, exist_ok=True)
    for program, update_platform in built:
        place(program, update_platform, args.version, release, args.key, out)
    record_key(out, key)


def rollback(args):
    source, out = os.path.abspath(getattr(args, "from")), os.path.abspath(args.out)
    if source == out:
        fail("FROM must be another release folder than RELEASE_OUT")
    key = public_key(args.key)
    check_key(out, key, args.new_key, source)
    found = documents_in(source)
    if not found:
        fail("%s holds no version document" % source)
    release = next_release_number(out)
    # Checked before anything is written: the program bytes are the ones their release named.
    programs = []
    for path, content in found:
        folder = os.path.dirname(path)
        name = "VeskRemoteTechniker.exe" if folder == os.path.join(source, "tech") else "vesktech"
        program = os.path.join(folder, name)
        version = content.get("version")
        if not isinstance(version, str) or not os.path.isfile(program) or \
                sha256_of(program) != str(content.get("sha256", "")).lower():
            fail("%s does not match its version document %s" % (program, path))
        update_platform = ("windows-x64" if name.endswith(".exe")
                           else os.path.basename(folder))
        programs.append((program, update_platform, version))
    print("rollback to %s into %s, release number %d" % (
        ", ".join(sorted({v for _, _, v in programs})), out, release))
    os.makedirs(out, exist_ok=True)
    for program, update_platform, version in programs:
        place(program, update_platform, version, release, args.key, out)
    record_key(out, key)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    b = commands.add_parser("build")
    b.add_argument("--version", required=True)
    b.add_argument("--key", help="the private key's file (ECDSA P-256, PEM)")
    b.add_argument("--new-key", action="store_true",
                   help="make the release although its key is not the last release's")
    b.add_argument("--server", help="the programs' default server (else the built-in one)")
    b.add_argument("--sign-cert", help="code-signing certificate (PEM, with its chain)")
    b.add_argument("--sign-key", help="the certificate's private key (PEM)")
    b.add_argument("--sign-ca", default="/etc/ssl/certs/ca-certificates.crt",
                   help="the CA certificates the signature is verified against")
    b.add_argument("--sign-timestamp", help="a time-stamping service's address")
    b.add_argument("--out", required=True, help="the service folder to write")
    b.add_argument("--build-root", default=os.path.join(ROOT, "build"))
    b.add_argument("--platforms", default="linux,windows")
    b.add_argument("--jobs", type=int, default=4)
    r = commands.add_parser("rollback")
    r.add_argument("--from", required=True, help="the release folder to serve again")
    r.add_argument("--key", required=True)
    r.add_argument("--new-key", action="store_true")
    r.add_argument("--out", required=True)
    k = commands.add_parser("public-key")
    k.add_argument("key")
    c = commands.add_parser("publisher")
    c.add_argument("certificate")
    d = commands.add_parser("document")
    d.add_argument("--version", required=True)
    d.add_argument("--platform", required=True)
    d.add_argument("--program", required=True)
    d.add_argument("--release", type=int, required=True)
    d.add_argument("--key")
    args = parser.parse_args()

    if args.command == "public-key":
        print(public_key(args.key))
    elif args.command == "publisher":
        print(publisher_of(args.certificate))
    elif args.command == "document":
        sys.stdout.write(document(args.version, args.platform, args.program, args.release,
                                  args.key))
    elif args.command == "rollback":
        rollback(args)
    else:
        make_release(args)


if __name__ == "__main__":
    main()
