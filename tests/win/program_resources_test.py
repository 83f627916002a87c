#!/usr/bin/env python3
"""The Windows program carries its icon under id 1, its version information (product name and
the build's version) and its manifest, so it looks like a product in the taskbar and in
Explorer's properties. Reads the resources straight from the .exe file."""
import struct
import sys

RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 14, 16, 24


def resources(path):
    """{(type, id): bytes} of the first language of each resource."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(sections):
        name, _, address, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            break
    else:
        return {}

    def directory(offset):
        named, ids = struct.unpack_from("<HH", data, raw + offset + 12)
        for n in range(named + ids):
            key, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * n)
            yield key, target

    found = {}
    for kind, kind_target in directory(0):
        for rid, id_target in directory(kind_target & 0x7FFFFFFF):
            for _, language_target in directory(id_target & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, raw + language_target)
                start = rva - address + raw
                found.setdefault((kind, rid), data[start:start + size])
    return found


def version_string(block, key):
    """The value of a StringFileInfo entry: key, NUL, padding to 4 bytes, UTF-16 text, NUL."""
    marker = (key + "\0").encode("utf-16-le")
    at = block.find(marker)
    if at < 0:
        return None
    at += len(marker)
    at += (-at) % 4
    end = at
    while block[end:end + 2] != b"\0\0":
        end += 2
    return block[at:end].decode("utf-16-le")


def main():
    program, version = sys.argv[1], sys.argv[2]
    found = resources(program)
    failures = []
    if (RT_GROUP_ICON, 1) not in found:
        failures.append("no icon under id 1")
    info = found.get((RT_VERSION, 1), b"")
    for key, expected in (("ProductName", "Vesk Viruve Techniker"), ("ProductVersion", version),
                          ("FileVersion", version)):
        value = version_string(info, key)
        if value != expected:
            failures.append("%s is %r, not %r" % (key, value, expected))
    manifest = found.get((RT_MANIFEST, 1), b"")
    if b"PerMonitorV2" not in manifest:
        failures.append("the manifest does not declare per-monitor DPI awareness")
    for failure in failures:
        print(failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
