// Linux: the program's entry point; what it runs is shell::runProgram (program.h).

#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory.h"
#include "shell/leak_check.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  core::memory::boundRetainedBlocks();
  const std::vector<std::string> args(argv, argv + argc);
  const int status = shell::runProgram(args);
  shell::checkLeaks();
  // Ends at once: windows of other threads close with the process, nothing is saved.
  std::_Exit(status);
}
