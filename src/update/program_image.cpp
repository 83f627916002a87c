#include "update/program_image.h"

namespace update {
namespace {

// Fixed-width numbers of a header in the file's own byte order; the caller checks the bounds.
std::uint32_t number(std::string_view bytes, std::size_t at, std::size_t width, bool bigEndian) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t index = bigEndian ? at + i : at + width - 1 - i;
    value = (value << 8) | static_cast<unsigned char>(bytes[index]);
  }
  return value;
}

bool isElfProgram(std::string_view head, const ElfProgram& expected) {
  // e_ident (16 bytes), e_type, e_machine, e_version; the header is 52 or 64 bytes long.
  const std::size_t headerSize = expected.elfClass == 2 ? 64 : 52;
  if (head.size() < headerSize || head.substr(0, 4) !=
                                      "\x7f"
                                      "ELF")
    return false;
  const auto ident = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (ident(4) != expected.elfClass || ident(5) != expected.byteOrder || ident(6) != 1) {
    return false;
  }
  // System V or GNU/Linux: what Linux's own tool chain writes.
  if (ident(7) != 0 && ident(7) != 3) return false;
  const bool big = expected.byteOrder == 2;
  const std::uint32_t type = number(head, 16, 2, big);
  constexpr std::uint32_t kExecutable = 2, kSharedObject = 3;
  return (type == kExecutable || type == kSharedObject) &&
         number(head, 18, 2, big) == expected.machine && number(head, 20, 4, big) == 1;
}

bool isPeProgram(std::string_view head, const PeProgram& expected) {
  if (head.size() < 0x40 || head.substr(0, 2) != "MZ") return false;
  const std::uint32_t pe = number(head, 0x3c, 4, false);
  // The signature, the file header (20 bytes) and the optional header up to its Subsystem
  // (offset 68, two bytes).
  constexpr std::size_t kFileHeader = 4, kOptionalHeader = 24, kSubsystem = 68;
  if (pe < 0x40 || pe > head.size() || head.size() - pe < kOptionalHeader + kSubsystem + 2) {
    return false;
  }
  if (head.substr(pe, 4) != std::string_view("PE\0\0", 4)) return false;
  constexpr std::uint32_t kExecutableImage = 0x0002, kDll = 0x2000, kPe32Plus = 0x20b;
  const std::uint32_t characteristics = number(head, pe + kFileHeader + 18, 2, false);
  return number(head, pe + kFileHeader, 2, false) == expected.machine &&
         number(head, pe + kFileHeader + 16, 2, false) >= kSubsystem + 2 &&
         (characteristics & kExecutableImage) != 0 && (characteristics & kDll) == 0 &&
         number(head, pe + kOptionalHeader, 2, false) == kPe32Plus &&
         number(head, pe + kOptionalHeader + kSubsystem, 2, false) == expected.subsystem;
}

}  // namespace

bool isProgramFor(std::string_view head, const ProgramImage& expected) {
  head = head.substr(0, kProgramHeadBytes);
  if (const ElfProgram* elf = std::get_if<ElfProgram>(&expected)) return isElfProgram(head, *elf);
  return isPeProgram(head, std::get<PeProgram>(expected));
}

}  // namespace update
