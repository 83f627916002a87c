// The host of the bridge benchmark: one window with the program's own bridge (bindCommon, so
// veskSaveChunk writes into the real staging) and two more functions that do nothing, the
// yardstick of the page-call channel itself: veskBenchNothing takes the same four arguments as
// veskSaveChunk, veskBenchEmpty none.
//
//   bridge_bench_host <server address>     (the page is <server address>/konsole)

#include <cstdlib>
#include <memory>
#include <string>

#include "bridge/page_functions.h"
#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "core/file.h"

namespace {

std::shared_ptr<browserview::BrowserView> newView(const std::string& title, unsigned width,
                                                  unsigned height) {
  browserview::ViewOptions options;
  options.title = title;
  options.width = width;
  options.height = height;
  return browserview::createBrowserView(options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)core::File::standardError().write("usage: bridge_bench_host <server address>\n");
    return 2;
  }
  const std::string server = argv[1];
  std::shared_ptr<browserview::BrowserView> view = newView("Vesk Bridge Bench", 1000, 700);
  if (!view) {
    (void)core::File::standardError().write("no browser view\n");
    return 1;
  }
  bridge::bindCommon(view, server, bridge::Program{"bench", newView, nullptr});
  browserview::bind(view, "veskBenchNothing",
                    [](const std::string&, const std::string&, const std::string&, bool) {});
  browserview::bind(view, "veskBenchEmpty", [] {});
  view->navigate(server + "/konsole");
  view->run();
  // Ends at once, as the program does: the display thread still runs GTK, and tearing down
  // static objects under it (and under windows of other threads) can crash the exit.
  std::_Exit(0);
}
