#include "core/win32_win.h"
#include "entry.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(core::win::fromWide(argv[i]));
  return programMain(args);
}
