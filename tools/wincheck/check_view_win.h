#pragma once
// What wincheck's browser checks share: a browser view of the program's host with a data folder
// of its own beside wincheck.exe, and waiting on this thread's messages.

#include <chrono>
#include <memory>
#include <string>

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
