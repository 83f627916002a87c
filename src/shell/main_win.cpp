// Windows: the program's entry point: the DLL search restricted, the main thread's apartment,
// then shell::runProgram (program.h).

#include <string>
#include <vector>

#include "browserview/browser_view.h"
#include "core/win32_win.h"
#include "shell/program.h"

namespace {

// Libraries come from the system directory only, for this process and the ones it loads, and
// from folders added on purpose (the browser runtime's own, for the DLLs it loads as it runs);
// never from the program's folder or the current one.
void restrictLibrarySearch() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  restrictLibrarySearch();
  // The main thread is the main window's thread.
  browserview::prepareWindowThread();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(core::win::fromWide(argv[i]));
  // Ends at once: windows of other threads close with the process, nothing is saved.
  ExitProcess(static_cast<UINT>(shell::runProgram(args)));
}
