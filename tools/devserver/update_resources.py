#!/usr/bin/env python3
"""The update resources of the development server: the version document, the program file and
a control endpoint through which tests shape the answers. Standard library only.

    GET  /tech/version                  the version document (the Windows program's)
    GET  /tech/VeskRemoteTechniker.exe  the program file (the Windows program)
    GET  /tech/linux-<machine>/version  the same for a Linux program of that machine
    GET  /tech/linux-<machine>/vesktech
    GET  /tech/redirect/<n>/<path>      a redirect chain of n more steps ending at <path>
    GET  /control/update                also "version_streams": for each version document sent
                                        as a stream (version_flood, version_hold), the bytes sent
                                        before it ended and whether the client closed it first
    POST /control/update                JSON object: changes the behaviour (see DEFAULTS);
                                        {"reset": true, ...} starts from the defaults
    GET  /control/update                the current behaviour, the /tech requests seen and the
                                        User-Agent of each ("agents")

Both platforms' paths serve the same shaped answers. With --release DIR they serve the files of
a service folder instead, as `make release` writes it (DIR/tech/version, ...), read afresh on
each request; the control endpoint still records the requests.

tools/devserver/server.py serves them, before its own routes.
"""
import copy
import gzip
import hashlib
import json
import os
import re
import select
import socket
import struct
import threading
import time
import zlib

# The paths src/update/platform.cpp (updatePlatform) asks for.
VERSION_PATH = "/tech/version"
PROGRAM_PATH = "/tech/VeskRemoteTechniker.exe"
LINUX_VERSION_PATH = re.compile(r"^/tech/linux-[a-z0-9_]+/version$")
LINUX_PROGRAM_PATH = re.compile(r"^/tech/linux-[a-z0-9_]+/vesktech$")


def is_version_path(path):
    return path == VERSION_PATH or LINUX_VERSION_PATH.match(path) is not None


def is_program_path(path):
    return path == PROGRAM_PATH or LINUX_PROGRAM_PATH.match(path) is not None
REDIRECT_PREFIX = "/tech/redirect/"
CONTROL_PATH = "/control/update"
MAX_CONTROL_BODY = 1 << 20
CHUNK = 1 << 20

DEFAULTS = {
    "version": "dev",          # "version" of the document; null leaves the key out
    "sha256": "right",         # right | upper | short (63) | long (65) | wrong | nothex | any text
    "signature": None,         # "signature" of the document (left out when null)
    "release": None,           # "release" of the document, the signed release number (ditto)
    "version_body": None,      # the document's body verbatim instead of the generated one
    "version_suffix": "",      # text after the JSON object
    "version_status": 200,
    "file": None,              # path of the program file on disk
    "file_status": 200,
    "gzip": False,             # the program file gzip-compressed when the client accepts it
    "redirects": 0,            # redirects before the program file
    "version_redirects": 0,    # redirects before the version document
    "truncate": None,          # bytes of the program file sent before the connection is closed
    "declare_length": True,    # whether a Content-Length is sent (else the end is the close)
    "stall": 0,                # seconds of silence after the headers of the program file
    "trickle": 0,              # seconds between 1 KiB pieces of the program file
    "version_stall": 0,        # the same for the version document
    "version_head_trickle": 0,  # seconds between the bytes of the version document's status
                               # line and headers (each step shorter than a read time-out)
    "trickle_piece": 1024,     # bytes of the program file per trickle step
    "program_location": None,  # the program file answers with a redirect to this address
    # The version document as a stream without declared length, ended by closing:
    "version_flood": 0,        # bytes of blanks sent after the document (gzip-compressed when
                               # "version_gzip" and the client accepts it: a gzip bomb)
    "version_gzip": False,
    "version_hold": 0,         # seconds the connection stays open after that, unless the
                               # client closes it first
}

FLOOD_PIECE = 1 << 20


def gzip_stream(prefix, flood):
    """A gzip stream of `prefix` followed by `flood` blanks, made piece by piece: after a full
    flush, deflate starts afresh, so one compressed piece of blanks can be repeated."""
    yield b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"
    head = zlib.compressobj(9, zlib.DEFLATED, -15)
    yield head.compress(prefix) + head.flush(zlib.Z_FULL_FLUSH)
    crc = zlib.crc32(prefix)
    blanks = b" " * FLOOD_PIECE
    pieces = {}
    left = flood
    while left > 0:
        size = min(left, FLOOD_PIECE)
        if size not in pieces:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            pieces[size] = c.compress(blanks[:size]) + c.flush(zlib.Z_FULL_FLUSH)
        crc = zlib.crc32(blanks[:size], crc)
        yield pieces[size]
        left -= size
    tail = zlib.compressobj(9, zlib.DEFLATED, -15)
    yield tail.flush(zlib.Z_FINISH)
    yield struct.pack("<II", crc & 0xFFFFFFFF, (len(prefix) + flood) & 0xFFFFFFFF)


class UpdateResources:
    @staticmethod
    def add_arguments(parser):
        group = parser.add_argument_group("update resources")
        group.add_argument("--update-version", default=DEFAULTS["version"],
                           help="version named by /tech/version (default: dev)")
        group.add_argument("--update-file", metavar="FILE",
                           help="program file served as /tech/VeskRemoteTechniker.exe and "
                                "/tech/linux-<machine>/vesktech")
        group.add_argument("--release", metavar="DIR",
                           help="serve the service folder DIR (as `make release` writes it) "
                                "under /tech/ instead")

    def __init__(self, args):
        self.lock = threading.Lock()
        self.initial = dict(DEFAULTS)
        self.initial["version"] = getattr(args, "update_version", DEFAULTS["version"])
        self.initial["file"] = getattr(args, "update_file", None)
        self.release = getattr(args, "release", None)
        self.state = dict(self.initial)
        self.requests = []
        self.agents = []
        self.gzipped = 0  # program files sent compressed
        self.version_streams = []
        self.hashes = {}  # (path, size, mtime) -> hex digest

    # -- routing ---------------------------------------------------------------------------

    def handle(self, handler):
        path = handler.path.split("?", 1)[0]
        # Asked as an http proxy: the request names the whole address.
        if path.startswith("http://"):
            path = "/" + path[len("http://"):].partition("/")[2]
        if path == CONTROL_PATH:
            if handler.command == "POST":
                self.control(handler)
            else:
                with self.lock:
                    body = {"state": self.state, "requests": list(self.requests),
                        "agents": list(self.agents),
                            "gzipped": self.gzipped,
                            "version_streams": list(self.version_streams)}
                self.send(handler, 200, json.dumps(body).encode(), "application/json")
            return True
        if not (is_version_path(path) or is_program_path(path) or
                path.startswith(REDIRECT_PREFIX)):
            return False
        with self.lock:
            self.requests.append(path)
            self.agents.append(handler.headers.get("User-Agent"))
            state = copy.deepcopy(self.state)
        send_body = handler.command != "HEAD"
        if self.release and not path.startswith(REDIRECT_PREFIX):
            self.release_file(handler, path, send_body)
        elif path.startswith(REDIRECT_PREFIX):
            self.redirect_step(handler, path[len(REDIRECT_PREFIX):])
        elif is_version_path(path):
            if state["version_redirects"] > 0:
                self.redirect(handler, state["version_redirects"], path)
            else:
                self.version(handler, state, send_body)
        else:
            if state["program_location"]:
                self.send_redirect(handler, state["program_location"])
            elif state["redirects"] > 0:
                self.redirect(handler, state["redirects"], path)
            else:
                self.program(handler, state, send_body)
        return True

    def control(self, handler):
        length = int(handler.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_CONTROL_BODY:
            self.send(handler, 413, b"too large\n")
            return
        try:
            changes = json.loads(handler.rfile.read(length) or b"{}")
            if not isinstance(changes, dict):
                raise ValueError("not an object")
            unknown = set(changes) - set(DEFAULTS) - {"reset"}
            if unknown:
                raise ValueError("unknown keys: " + ", ".join(sorted(unknown)))
        except ValueError as e:
            self.send(handler, 400, ("%s\n" % e).encode())
            return
        with self.lock:
            if changes.pop("reset", False):
                self.state = dict(self.initial)
                self.requests = []
                self.agents = []
                self.gzipped = 0
                self.version_streams = []
            self.state.update(changes)
        self.send(handler, 204, b"")

    # -- the resources ---------------------------------------------------------------------

    def release_file(self, handler, path, send_body):
        """A file of the service folder: only the update paths, only regular files inside it."""
        root = os.path.realpath(self.release)
        file = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not file.startswith(root + os.sep) or not os.path.isfile(file):
            self.send(handler, 404, b"not found\n", send_body=send_body)
            return
        size = os.path.getsize(file)
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json" if is_version_path(path)
                            else "application/octet-stream")
        handler.send_header("Content-Length", str(size))
        handler.end_headers()
        if send_body:
            with open(file, "rb") as f:
                for block in iter(lambda: f.read(CHUNK), b""):
                    handler.wfile.write(block)

    def version(self, handler, state, send_body):
        if state["version_body"] is not None:
            body = state["version_body"].encode()
        else:
            document = {}
            if state["version"] is not None:
                document["version"] = state["version"]
            document["sha256"] = self.announced_sha256(state)
            if state["signature"] is not None:
                document["signature"] = state["signature"]
            if state["release"] is not None:
                document["release"] = state["release"]
            body = (json.dumps(document) + state["version_suffix"]).encode()
        if state["version_flood"] or state["version_hold"]:
            self.version_stream(handler, state, body, send_body)
            return
        if state["version_head_trickle"]:
            self.trickled_head(handler, state, body)
            return
        handler.send_response(state["version_status"])
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.flush()
        if state["version_stall"]:
            time.sleep(state["version_stall"])
        if send_body:
            handler.wfile.write(body)

    def version_stream(self, handler, state, body, send_body):
        compress = state["version_gzip"] and "gzip" in (
            handler.headers.get("Accept-Encoding") or "")
        handler.send_response(state["version_status"])
        handler.send_header("Content-Type", "application/json")
        if compress:
            handler.send_header("Content-Encoding", "gzip")
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.close_connection = True
        record = {"sent": 0, "client_closed": False, "gzip": compress}
        flood = int(state["version_flood"])
        try:
            if send_body:
                pieces = gzip_stream(body, flood) if compress else self.blanks(body, flood)
                for piece in pieces:
                    handler.wfile.write(piece)
                    record["sent"] += len(piece)
                handler.wfile.flush()
            end = time.monotonic() + float(state["version_hold"])
            while time.monotonic() < end:
                readable, _, _ = select.select([handler.connection], [], [],
                                               max(0, end - time.monotonic()))
                if readable and not handler.connection.recv(1024):
                    record["client_closed"] = True
                    break
        except OSError:
            record["client_closed"] = True
        with self.lock:
            self.version_streams.append(record)
        try:
            handler.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    @staticmethod
    def trickled_head(handler, state, body):
        """The response's head a byte at a time: every read of the client gets something
        before its read time-out, while the whole head takes far longer."""
        head = ("HTTP/1.1 %d OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                "Connection: close\r\n\r\n" % (state["version_status"], len(body))).encode()
        handler.close_connection = True
        try:
            for i in range(len(head)):
                handler.wfile.write(head[i:i + 1])
                handler.wfile.flush()
                time.sleep(float(state["version_head_trickle"]))
            handler.wfile.write(body)
            handler.wfile.flush()
        except OSError:
            pass

    @staticmethod
    def blanks(body, flood):
        yield body
        piece = b" " * FLOOD_PIECE
        for at in range(0, flood, FLOOD_PIECE):
            yield piece if flood - at >= FLOOD_PIECE else piece[:flood - at]

    def announced_sha256(self, state):
        kind = state["sha256"]
        right = self.file_sha256(state["file"]) if state["file"] else "0" * 64
        variants = {
            "right": right,
            "upper": right.upper(),
            "short": right[:63],
            "long": right + "0",
            "wrong": ("1" if right[0] != "1" else "2") + right[1:],
            "nothex": "z" * 64,
        }
        return variants.get(kind, kind)

    def file_sha256(self, path):
        info = os.stat(path)
        key = (path, info.st_size, info.st_mtime_ns)
        with self.lock:
            known = self.hashes.get(key)
        if known:
            return known
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(CHUNK), b""):
                digest.update(block)
        with self.lock:
            self.hashes[key] = digest.hexdigest()
        return digest.hexdigest()

    def program(self, handler, state, send_body):
        status = state["file_status"]
        if status != 200 or not state["file"]:
            self.send(handler, status if status != 200 else 404, b"not found\n", send_body=send_body)
            return
        size = os.path.getsize(state["file"])
        compress = state["gzip"] and "gzip" in (handler.headers.get("Accept-Encoding") or "")
        if compress:
            with open(state["file"], "rb") as f:
                payload = gzip.compress(f.read())
            size = len(payload)
            with self.lock:
                self.gzipped += 1
        limit = size if state["truncate"] is None else min(size, int(state["truncate"]))
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        if compress:
            handler.send_header("Content-Encoding", "gzip")
        if state["declare_length"]:
            handler.send_header("Content-Length", str(size))
        else:
            handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.flush()
        if state["stall"]:
            time.sleep(state["stall"])
        if send_body:
            if compress:
                handler.wfile.write(payload[:limit])
            else:
                piece = int(state["trickle_piece"]) if state["trickle"] else CHUNK
                with open(state["file"], "rb") as f:
                    left = limit
                    while left > 0:
                        block = f.read(min(piece, left))
                        if not block:
                            break
                        handler.wfile.write(block)
                        left -= len(block)
                        if state["trickle"]:
                            handler.wfile.flush()
                            time.sleep(state["trickle"])
        handler.wfile.flush()
        if limit < size or not state["declare_length"]:
            # The end of the body is the end of the connection.
            handler.close_connection = True
            try:
                handler.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def redirect(self, handler, steps, target):
        self.send_redirect(handler, "%s%d%s" % (REDIRECT_PREFIX, steps - 1, target))

    def redirect_step(self, handler, rest):
        steps, _, target = rest.partition("/")
        if not steps.isdigit():
            self.send(handler, 404, b"not found\n")
            return
        target = "/" + target
        if int(steps) > 0:
            self.redirect(handler, int(steps), target)
            return
        # The last step serves the resource itself, so the chain length is what the client sees.
        with self.lock:
            state = copy.deepcopy(self.state)
        if is_version_path(target):
            self.version(handler, state, handler.command != "HEAD")
        else:
            self.program(handler, state, handler.command != "HEAD")

    def send_redirect(self, handler, location):
        handler.send_response(302)
        handler.send_header("Location", location)
        handler.send_header("Content-Length", "0")
        handler.end_headers()

    @staticmethod
    def send(handler, status, body, content_type="text/plain; charset=utf-8", send_body=True):
        handler.send_response(status)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        if send_body:
            handler.wfile.write(body)

