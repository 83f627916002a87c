"""The first bytes of program files, as tests/update/program_heads.h makes them: enough for the
update's program check, not to run."""
import struct


def elf_head(cls=2, data=1, machine=62, type_=3, osabi=0):
    order = "<" if data == 1 else ">"
    ident = b"\x7fELF" + bytes([cls, data, 1, osabi]) + b"\0" * 8
    size = 64 if cls == 2 else 52
    head = ident + struct.pack(order + "HHI", type_, machine, 1)
    return head + b"\0" * (size - len(head))


def pe_head(machine=0x8664, subsystem=2, magic=0x20b, characteristics=0x0022, lfanew=0x80):
    head = bytearray(b"MZ" + b"\0" * 0x3a + struct.pack("<I", lfanew))
    head += b"\0" * (lfanew - len(head))
    head += b"PE\0\0" + struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, 0xf0, characteristics)
    optional = bytearray(0xf0)
    struct.pack_into("<H", optional, 0, magic)
    struct.pack_into("<H", optional, 68, subsystem)
    return bytes(head + optional)


def with_machine(elf, machine):
    """A whole ELF file (a real program) patched to claim another machine."""
    patched = bytearray(elf)
    order = "<" if patched[5] == 1 else ">"
    struct.pack_into(order + "H", patched, 18, machine)
    return bytes(patched)
