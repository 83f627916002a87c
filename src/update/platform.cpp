#include "update/platform.h"

namespace update {
namespace {

// Linux machines by the name of their folder, as uname and the tool chains write it.
struct LinuxMachine {
  std::string_view name;
  ElfProgram program;
};
constexpr LinuxMachine kLinuxMachines[] = {
    {"x86_64", {2, 1, kElfMachineX86_64}},
    {"aarch64", {2, 1, 183}},
    {"i686", {1, 1, 3}},
    {"armv7l", {1, 1, 40}},
    {"riscv64", {2, 1, 243}},
    {"ppc64le", {2, 1, 21}},
    {"s390x", {2, 2, 22}},
};

}  // namespace

// The service's folder as tools/release/release.py (place) writes it and
// tools/devserver/update_resources.py serves it; the names come from CMakeLists.txt
// (VESK_UPDATE_PLATFORM).
std::optional<UpdatePlatform> updatePlatform(std::string_view name) {
  if (name == "windows-x64") {
    // The paths every service has always served its Windows program under.
    return UpdatePlatform{std::string(name),
                          "/tech/version",
                          "/tech/VeskRemoteTechniker.exe",
                          PeProgram{kPeMachineAmd64, kPeSubsystemWindowsGui},
                          false,
                          '\\'};
  }
  constexpr std::string_view kLinux = "linux-";
  if (name.substr(0, kLinux.size()) != kLinux) return std::nullopt;
  for (const LinuxMachine& machine : kLinuxMachines) {
    if (name.substr(kLinux.size()) != machine.name) continue;
    const std::string folder = "/tech/" + std::string(name);
    return UpdatePlatform{
        std::string(name), folder + "/version", folder + "/vesktech", machine.program, true, '/'};
  }
  return std::nullopt;
}

}  // namespace update
