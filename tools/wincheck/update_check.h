#pragma once
// wincheck's checks of the self-update on the machine's own file system and process start.

#include <optional>
#include <string>
#include <vector>

namespace wincheck {

struct UpdateCheckResult {
  std::string name;
  enum class Outcome { pass, fail, skip } outcome;
  std::string detail;
};

// When this process is the restarted program of checkUpdate (its command line says so), does
// that program's part and gives the exit code; otherwise nothing.
std::optional<int> runUpdateRestartChild();

// The swap of a running program file in a folder beside wincheck (flushed, written through), a
// restart whose arguments hold blanks, quotes and trailing backslashes as the child reads them
// back with CommandLineToArgvW, and whether the restarted program may come to the front.
std::vector<UpdateCheckResult> checkUpdate();

}  // namespace wincheck
