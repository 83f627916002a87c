// A small program over the browser view that the end-to-end tests drive: one window on the
// address given, with a start-up script and test functions that show what the host does with
// page calls, posted tasks and titles. The tests read the results the page reports to the
// development server.
//
//   e2e_view_host <address> [<data folder>]

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "core/error.h"
#include "core/file.h"

namespace {

using browserview::BrowserView;

constexpr int kPostedTasks = 20;

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// One window on its own thread, as the program's session windows have: created, equipped and
// run there; returns once the window is closed.
void runWindow(const std::string& address, const std::string& title,
               const std::string& dataFolder) {
  browserview::ViewOptions options;
  options.title = title;
  options.width = 900;
  options.height = 700;
  options.dataFolder = dataFolder;
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options);
  if (!view) {
    (void)core::File::standardError().write("no browser view\n");
    std::exit(1);
  }
  const std::thread::id owner = std::this_thread::get_id();

  // What the page sees of the start-up script: it ran before the page's own scripts.
  view->addStartupScript(
      "window.veskHostScript = { readyState: document.readyState, "
      "scriptsBefore: document.scripts.length };");

  // Touched on the owner thread only: every bound function and posted task runs there.
  std::vector<std::string> recorded, posted;

  browserview::bind(view, "veskTestEcho", [](std::string text) { return text; });
  browserview::bind(view, "veskTestFail",
                    [](std::string text) -> core::MaybeError { return core::Error(text); });
  browserview::bind(view, "veskTestNot", [](bool flag) { return !flag; });
  browserview::bind(view, "veskTestOnOwnerThread",
                    [owner] { return std::this_thread::get_id() == owner; });
  browserview::bind(view, "veskTestRecord",
                    [&recorded](std::string item) { recorded.push_back(std::move(item)); });
  browserview::bind(view, "veskTestRecorded", [&recorded] { return joined(recorded); });
  // Another thread posts while this call still holds the owner thread: posting must not wait.
  browserview::bind(view, "veskTestPostFromThread", [&posted, weak = std::weak_ptr(view)] {
    std::thread poster([&posted, weak] {
      std::shared_ptr<BrowserView> target = weak.lock();
      if (!target) return;
      for (int i = 0; i < kPostedTasks; ++i) {
        target->post([&posted, i] { posted.push_back(std::to_string(i)); });
      }
    });
    poster.join();
  });
  browserview::bind(view, "veskTestPosted", [&posted] { return joined(posted); });
  browserview::bind(view, "veskTestSetTitle", [weak = std::weak_ptr(view)](std::string title) {
    if (auto target = weak.lock()) target->post([target, title] { target->setTitle(title); });
  });
  browserview::bind(view, "veskTestEval", [weak = std::weak_ptr(view)](std::string script) {
    if (auto target = weak.lock()) target->eval(script);
  });
  browserview::bind(view, "veskTestNativeWindow", [weak = std::weak_ptr(view)] {
    auto target = weak.lock();
    return target ? static_cast<long long>(target->nativeWindow()) : 0LL;
  });
  // The window in front as any thread sees it, without waiting for the display thread.
  browserview::bind(view, "veskTestForeground",
                    [] { return static_cast<long long>(browserview::foregroundWindow()); });
  browserview::bind(view, "veskTestOpenWindow", [dataFolder](std::string address) {
    std::thread(runWindow, address, std::string("Vesk Zweitfenster"), dataFolder).detach();
  });

  view->navigate(address);
  view->run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    (void)core::File::standardError().write("usage: e2e_view_host <address> [<data folder>]\n");
    return 2;
  }
  runWindow(argv[1], "Vesk Testfenster", argc > 2 ? argv[2] : "");
  // Ends at once, as the program does: the display thread still runs GTK, and tearing down
  // static objects under it (and under windows of other threads) can crash the exit.
  std::_Exit(0);
}
