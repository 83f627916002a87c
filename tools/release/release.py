#!/usr/bin/env python3
"""Release builds of the technician program and the service folder they are served from.

    release.py build --version V [--key PRIVATE.pem] --out DIR [--build-root build]
                     [--platforms linux,windows] [--jobs 4]
        builds each program as a release build of version V (with the public half of the key
        as its update key) and writes the service folder DIR:
            DIR/tech/version, DIR/tech/VeskRemoteTechniker.exe           (Windows)
            DIR/tech/linux-<machine>/version, DIR/tech/linux-<machine>/vesktech   (Linux)
        each version document with the program's SHA-256 and, with a key, its signature.
    release.py public-key PRIVATE.pem
        prints the key's public half as the build takes it (VESK_UPDATE_KEY).
    release.py document --version V --platform P --program FILE [--key PRIVATE.pem]
        prints the version document of FILE for platform P.

The private key (ECDSA P-256: `openssl ecparam -name prime256v1 -genkey -noout -out key.pem`)
is read from the file named on the command line and only ever handed to the openssl command
line; it never enters the repository or a build folder. Standard library and openssl only.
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
def signed_text(platform, version, sha256):
    return ("%s\n%s\n%s\n" % (platform, version, sha256.lower())).encode()


def document(version, platform, program, private_key=None):
    """The version document of `program`: its SHA-256 and, with a key, the signature over the
    platform, the version and that hash (verified once more with the key's public half)."""
    sha = sha256_of(program)
    content = {"version": version, "sha256": sha}
    if private_key:
        text = signed_text(platform, version, sha)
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


def build(platform, version, key, build_root, jobs):
    """Configures and builds the program of one platform; returns (program, update platform)."""
    folder = os.path.join(build_root, "release-" + platform)
    command = ["cmake", "--preset", platform, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
               "-DBUILD_TESTING=OFF", "-DVESK_APP_VERSION=" + version, "-DVESK_UPDATE_KEY=" + key]
    for step in (command, ["cmake", "--build", folder, "--target", "vesktech", "-j", str(jobs)]):
        if subprocess.run(step, cwd=ROOT, stdout=subprocess.DEVNULL).returncode != 0:
            fail("%s failed" % " ".join(step))
    with open(os.path.join(folder, "update-platform.txt")) as f:
        update_platform = f.read().strip()
    name = "vesktech.exe" if platform == "windows" else "vesktech"
    return os.path.join(folder, "bin", name), update_platform


# The paths src/update/platform.cpp (updatePlatform) asks the service for.
def place(program, update_platform, version, key_file, out):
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
        f.write(document(version, update_platform, target, key_file))
    os.replace(os.path.join(folder, "version.part"), os.path.join(folder, "version"))
    print("%s: %s" % (update_platform, os.path.relpath(target, out)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    b = commands.add_parser("build")
    b.add_argument("--version", required=True)
    b.add_argument("--key", help="the private key's file (ECDSA P-256, PEM)")
    b.add_argument("--out", required=True, help="the service folder to write")
    b.add_argument("--build-root", default=os.path.join(ROOT, "build"))
    b.add_argument("--platforms", default="linux,windows")
    b.add_argument("--jobs", type=int, default=4)
    k = commands.add_parser("public-key")
    k.add_argument("key")
    d = commands.add_parser("document")
    d.add_argument("--version", required=True)
    d.add_argument("--platform", required=True)
    d.add_argument("--program", required=True)
    d.add_argument("--key")
    args = parser.parse_args()

    if args.command == "public-key":
        print(public_key(args.key))
        return
    if args.command == "document":
        sys.stdout.write(document(args.version, args.platform, args.program, args.key))
        return
    if not args.version or args.version == "dev" or any(c in args.version for c in "\n\r\""):
        fail("a release needs a version other than \"dev\"")
    key = public_key(args.key) if args.key else ""
    for platform in args.platforms.split(","):
        if platform not in ("linux", "windows"):
            fail("unknown platform %r" % platform)
        program, update_platform = build(platform, args.version, key,
                                         os.path.abspath(args.build_root), args.jobs)
        place(program, update_platform, args.version, args.key, os.path.abspath(args.out))


if __name__ == "__main__":
    main()
