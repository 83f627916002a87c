// Linux: the program's entry point; what it runs is shell::runProgram (program.h).

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/malloc_arenas_linux.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  shell::limitMallocArenas();
  const std::vector<std::string> args(argv, argv + argc);
  // Ends at once: windows of other threads close with the process, nothing is saved.
  std::_Exit(shell::runProgram(args));
}
