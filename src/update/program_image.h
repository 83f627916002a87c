#pragma once
// Whether a downloaded file is a program that can run here, judged from its first bytes alone:
// a file of another system or machine would take the place of the running program and leave
// nothing that starts.
// Asked by selfUpdate (self_update.cpp) with the platform's expectations from platform.h.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

namespace update {

// An ELF program of this class (1: 32-bit, 2: 64-bit), byte order (1: little, 2: big endian)
// and machine (e_machine), of type executable or shared object (a position-independent
// executable is the latter).
struct ElfProgram {
  std::uint8_t elfClass;
  std::uint8_t byteOrder;
  std::uint16_t machine;
};

// A PE32+ image (not a DLL) for this machine and subsystem.
struct PeProgram {
  std::uint16_t machine;
  std::uint16_t subsystem;
};

using ProgramImage = std::variant<ElfProgram, PeProgram>;

inline constexpr std::uint16_t kElfMachineX86_64 = 62;
inline constexpr std::uint16_t kPeMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kPeSubsystemWindowsGui = 2;

// The most bytes of a file's start that the judgement reads; a PE header placed further in is
// not looked for.
inline constexpr std::size_t kProgramHeadBytes = 4096;

// True when `head`, the first bytes of a file (at most kProgramHeadBytes are looked at), starts
// a program of the expected kind.
bool isProgramFor(std::string_view head, const ProgramImage& expected);

}  // namespace update
