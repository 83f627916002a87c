#pragma once
// The first bytes of program files as the tool chains write them, with each field the update's
// program check reads set on demand (tests/update/program_heads.py makes the same bytes).

#include <cstdint>
#include <string>

namespace update::fakes {

struct ElfHead {
  std::uint8_t elfClass = 2;   // 64-bit
  std::uint8_t byteOrder = 1;  // little endian
  std::uint16_t machine = 62;  // x86-64
  std::uint16_t type = 3;      // shared object: a position-independent executable
  std::uint8_t osAbi = 0;
  std::uint32_t version = 1;
};

struct PeHead {
  std::uint16_t machine = 0x8664;
  std::uint16_t subsystem = 2;           // GUI
  std::uint16_t magic = 0x20b;           // PE32+
  std::uint16_t characteristics = 0x22;  // executable image, large addresses
  std::uint32_t peOffset = 0x80;
  std::uint16_t optionalHeaderSize = 0xf0;
};

inline void putNumber(std::string& out, std::size_t at, std::uint64_t value, int width,
                      bool bigEndian = false) {
  if (out.size() < at + width) out.resize(at + width, '\0');
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (bigEndian ? width - 1 - i : i);
    out[at + i] = static_cast<char>((value >> shift) & 0xff);
  }
}

inline std::string elfHead(const ElfHead& h = {}) {
  std::string out =
      "\x7f"
      "ELF";
  out += static_cast<char>(h.elfClass);
  out += static_cast<char>(h.byteOrder);
  out += '\1';
  out += static_cast<char>(h.osAbi);
  out.resize(h.elfClass == 2 ? 64 : 52, '\0');
  const bool big = h.byteOrder == 2;
  putNumber(out, 16, h.type, 2, big);
  putNumber(out, 18, h.machine, 2, big);
  putNumber(out, 20, h.version, 4, big);
  return out;
}

inline std::string peHead(const PeHead& h = {}) {
  std::string out = "MZ";
  putNumber(out, 0x3c, h.peOffset, 4);
  out.resize(h.peOffset, '\0');
  out += std::string("PE\0\0", 4);
  putNumber(out, h.peOffset + 4, h.machine, 2);
  putNumber(out, h.peOffset + 6, 1, 2);  // one section
  putNumber(out, h.peOffset + 20, h.optionalHeaderSize, 2);
  putNumber(out, h.peOffset + 22, h.characteristics, 2);
  std::string optional(0xf0, '\0');
  putNumber(optional, 0, h.magic, 2);
  putNumber(optional, 68, h.subsystem, 2);
  return out + optional;
}

}  // namespace update::fakes
