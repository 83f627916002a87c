#include "update/program_image.h"

#include <gtest/gtest.h>

#include <bit>

#include "core/file.h"
#include "program_heads.h"
#include "update/build_trust.h"
#include "update/platform.h"

namespace update {
namespace {

using fakes::ElfHead;
using fakes::elfHead;
using fakes::PeHead;
using fakes::peHead;

const ProgramImage kLinuxX64 = ElfProgram{2, 1, kElfMachineX86_64};
const ProgramImage kWindowsX64 = PeProgram{kPeMachineAmd64, kPeSubsystemWindowsGui};

TEST(ProgramImage, OnlyAProgramOfThisSystemAndMachineIsTaken) {
  struct Row {
    const char* name;
    std::string head;
    const ProgramImage& expected;
    bool taken;
  };
  const auto elf = [](auto change) {
    ElfHead h;
    change(h);
    return elfHead(h);
  };
  const auto pe = [](auto change) {
    PeHead h;
    change(h);
    return peHead(h);
  };
  const std::string farPe = pe([](PeHead& h) { h.peOffset = 4096; });
  const Row rows[] = {
      {"position-independent executable", elfHead(), kLinuxX64, true},
      {"fixed executable", elf([](ElfHead& h) { h.type = 2; }), kLinuxX64, true},
      {"GNU/Linux ABI", elf([](ElfHead& h) { h.osAbi = 3; }), kLinuxX64, true},
      {"followed by the program", elfHead() + std::string(10000, 'x'), kLinuxX64, true},
      {"relocatable object", elf([](ElfHead& h) { h.type = 1; }), kLinuxX64, false},
      {"core dump", elf([](ElfHead& h) { h.type = 4; }), kLinuxX64, false},
      {"another machine (aarch64)", elf([](ElfHead& h) { h.machine = 183; }), kLinuxX64, false},
      {"32-bit", elf([](ElfHead& h) { h.elfClass = 1; }), kLinuxX64, false},
      {"32-bit x86", elf([](ElfHead& h) { h.elfClass = 1, h.machine = 3; }), kLinuxX64, false},
      {"big endian", elf([](ElfHead& h) { h.byteOrder = 2; }), kLinuxX64, false},
      {"another system's ABI", elf([](ElfHead& h) { h.osAbi = 9; }), kLinuxX64, false},
      {"unknown ELF version", elf([](ElfHead& h) { h.version = 2; }), kLinuxX64, false},
      {"header cut short", elfHead().substr(0, 63), kLinuxX64, false},
      {"Windows program on Linux", peHead(), kLinuxX64, false},
      {"script", "#!/bin/sh\nexec true\n" + std::string(100, ' '), kLinuxX64, false},
      {"empty", "", kLinuxX64, false},
      {"big-endian machine's own", elf([](ElfHead& h) { h.byteOrder = 2, h.machine = 22; }),
       ElfProgram{2, 2, 22}, true},

      {"GUI program", peHead(), kWindowsX64, true},
      {"header at the end of the bytes read",
       pe([](PeHead& h) { h.peOffset = kProgramHeadBytes - 24 - 70; }), kWindowsX64, true},
      {"console program", pe([](PeHead& h) { h.subsystem = 3; }), kWindowsX64, false},
      {"32-bit image", pe([](PeHead& h) { h.magic = 0x10b; }), kWindowsX64, false},
      {"x86 machine", pe([](PeHead& h) { h.machine = 0x14c; }), kWindowsX64, false},
      {"ARM64 machine", pe([](PeHead& h) { h.machine = 0xaa64; }), kWindowsX64, false},
      {"DLL", pe([](PeHead& h) { h.characteristics = 0x2022; }), kWindowsX64, false},
      {"not an executable image", pe([](PeHead& h) { h.characteristics = 0x20; }), kWindowsX64,
       false},
      {"optional header too short", pe([](PeHead& h) { h.optionalHeaderSize = 68; }), kWindowsX64,
       false},
      {"header beyond the bytes read", farPe, kWindowsX64, false},
      {"header offset inside the DOS header", pe([](PeHead& h) { h.peOffset = 0x20; }), kWindowsX64,
       false},
      {"header cut short", peHead().substr(0, 0x80 + 24 + 69), kWindowsX64, false},
      {"DOS program", "MZ" + std::string(200, '\0'), kWindowsX64, false},
      {"Linux program on Windows", elfHead(), kWindowsX64, false},
      {"empty", "", kWindowsX64, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isProgramFor(row.head, row.expected), row.taken);
  }
}

// The build's own table entry describes the programs this very build makes: a test program
// of it must pass (on Windows with the console subsystem, which test programs have).
TEST(ProgramImage, ThisBuildsOwnProgramIsTakenForItsPlatform) {
  const std::optional<UpdatePlatform> platform = updatePlatform(buildPlatform);
  ASSERT_TRUE(platform) << buildPlatform;
  ProgramImage expected = platform->program;
  if (PeProgram* pe = std::get_if<PeProgram>(&expected)) {
    pe->subsystem = 3;
  } else {
    const ElfProgram& elf = std::get<ElfProgram>(expected);
    EXPECT_EQ(elf.elfClass, sizeof(void*) == 8 ? 2 : 1);
    EXPECT_EQ(elf.byteOrder, std::endian::native == std::endian::little ? 1 : 2);
  }
  const core::Result<std::string> self = core::programPath();
  ASSERT_TRUE(self.ok());
  std::string head;
  ASSERT_FALSE(core::readFileChunks(*self, [&](std::string_view piece) {
                 head.append(piece);
                 return head.size() < kProgramHeadBytes;
               }).failed());
  EXPECT_TRUE(isProgramFor(head, expected));
}

TEST(UpdatePlatform, EachPlatformAsksForItsOwnProgram) {
  struct Row {
    const char* name;
    bool known;
    const char* versionPath;
    const char* programPath;
    bool undoes;
  };
  const Row rows[] = {
      {"windows-x64", true, "/tech/version", "/tech/VeskRemoteTechniker.exe", false},
      {"linux-x86_64", true, "/tech/linux-x86_64/version", "/tech/linux-x86_64/vesktech", true},
      {"linux-aarch64", true, "/tech/linux-aarch64/version", "/tech/linux-aarch64/vesktech", true},
      {"linux-", false, "", "", false},
      {"linux-mips", false, "", "", false},
      {"linux-x86_64/../x", false, "", "", false},
      {"windows-arm64", false, "", "", false},
      {"", false, "", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<UpdatePlatform> platform = updatePlatform(row.name);
    ASSERT_EQ(platform.has_value(), row.known);
    if (!platform) continue;
    EXPECT_EQ(platform->name, row.name);
    EXPECT_EQ(platform->versionPath, row.versionPath);
    EXPECT_EQ(platform->programPath, row.programPath);
    EXPECT_EQ(platform->startFailureUndoesSwap, row.undoes);
  }
  const std::optional<UpdatePlatform> arm = updatePlatform("linux-aarch64");
  ASSERT_TRUE(arm);
  // An aarch64 build takes an aarch64 program, not one for x86-64.
  EXPECT_TRUE(isProgramFor(elfHead({2, 1, 183}), arm->program));
  EXPECT_FALSE(isProgramFor(elfHead(), arm->program));
}

}  // namespace
}  // namespace update
