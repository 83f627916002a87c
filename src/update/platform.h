#pragma once
// What the service offers each platform: where its version document and program lie, what its
// program file must be, and how a failed start of a new version is handled.

#include <optional>
#include <string>
#include <string_view>

#include "update/program_image.h"

namespace update {

struct UpdatePlatform {
  // "windows-x64", "linux-x86_64", ...: the first line of the text the version document's
  // signature covers, so a document for one platform cannot be replayed to another.
  std::string name;
  std::string versionPath;
  std::string programPath;
  ProgramImage program;
  // Whether a new version that cannot be started is swapped out again. Linux: an exec failure
  // is reported by the start itself and means the file can never run. Windows: a failed start
  // need not be the file's fault, and the new version stays for the next start.
  bool startFailureUndoesSwap;
  // The separator of the system's paths, which the program file's path is written with.
  char pathSeparator;
};

// The platform of that name; nothing for one the service has no folder for.
std::optional<UpdatePlatform> updatePlatform(std::string_view name);

}  // namespace update
