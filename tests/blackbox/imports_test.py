#!/usr/bin/env python3
"""The Windows program must run as one file: it may import system DLLs only, never the
compiler's runtime DLLs (which would have to sit beside it)."""
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "ole32.dll", "advapi32.dll",
               "winhttp.dll", "bcrypt.dll"}


def imported_dlls(objdump, program):
    dump = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
    return {line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    failed = 0
    for program in programs:
        foreign = imported_dlls(objdump, program) - SYSTEM_DLLS
        if foreign:
            print("%s imports DLLs that are not part of Windows: %s" % (program, ", ".join(sorted(foreign))))
            failed += 1
    print("%d passed, %d failed" % (len(programs) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
