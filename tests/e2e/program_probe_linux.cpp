// The program as it is built, for the session load test, with one page function more in every
// window: veskTestSessions() answers how many session windows the session table holds. Nothing
// else differs from the program: the same start-up, windows, page functions, staging and key
// capture.
//
//   e2e_program_probe -server <address>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bridge/session_windows.h"
#include "browserview/binding.h"
#include "core/memory.h"
#include "shell/leak_check.h"
#include "shell/program.h"

namespace {

std::shared_ptr<browserview::BrowserView> probed(std::shared_ptr<browserview::BrowserView> view) {
  if (view) {
    browserview::bind(view, "veskTestSessions",
                      [] { return static_cast<std::int64_t>(bridge::sessionWindowCount()); });
  }
  return view;
}

std::shared_ptr<browserview::BrowserView> probedView(const std::string& title, unsigned width,
                                                     unsigned height) {
  return probed(shell::newView(title, width, height));
}

// The spare session window gets the function too, as every window made ahead gets the program's.
std::shared_ptr<browserview::BrowserView> probedSpareView(const std::string& title, unsigned width,
                                                          unsigned height) {
  return probed(shell::newSpareView(title, width, height));
}

}  // namespace

int main(int argc, char** argv) {
  core::memory::boundRetainedBlocks();
  const std::vector<std::string> args(argv, argv + argc);
  const int status =
      shell::runStartup(args, shell::programSteps(args, probedView, probedSpareView));
  shell::checkLeaks();
  std::_Exit(status);
}
