#pragma once
// What wincheck's browser checks share: a browser view of the program's host with a data folder
// of its own beside wincheck.exe, and waiting on this thread's messages.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browserview/browser_view.h"

namespace wincheck {

// "<wincheck's folder>\<name>".
std::string besideWincheck(const std::string& name);

// A centred, focused view titled `title`, its browser data in the folder `dataFolderName` beside
// wincheck; null when the host could not make one (its log says why). `hidden`: the window stays
// hidden until the first navigate, as the spare session window's does.
std::shared_ptr<browserview::BrowserView> openCheckView(const std::string& dataFolderName,
                                                        const std::string& title,
                                                        bool hidden = false);

// Closes the view's window through its own queue and runs its loop until the window is gone.
void closeView(const std::shared_ptr<browserview::BrowserView>& view);

// What a page reports through a function bound to its view, each call's text in the order the
// calls came; read from any thread.
class PageReports {
 public:
  void bindTo(const std::shared_ptr<browserview::BrowserView>& view, const std::string& name);
  std::vector<std::string> all() const;
  bool has(const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The log's lines holding `marker`, each from the marker on (the program's date and time
// before it left out).
std::vector<std::string> logLines(const std::string& logPath, const std::string& marker);

// Handles this thread's messages for that long.
void pump(int milliseconds);

// Handles this thread's messages until `done` holds (true) or the time is up (false).
template <class Done>
bool pumpUntil(Done done, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    pump(20);
  }
  return true;
}

}  // namespace wincheck
