// Windows: a view held in reserve (../spare_view.h). Its window is made hidden
// (ViewOptions::shownByNavigate) and its controller made before the view is handed out, so the
// browser is there on its blank page already: nothing more is readied. A browser process that
// fails meanwhile is handled by the view itself, as for every window
// (webview2_recovery_win.cpp), so processEnded is never asked here.

#include <chrono>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "browserview/spare_view.h"

namespace browserview {
namespace {

// WebView2 reports a finished navigation through an event this host does not follow; a pause
// after the request stands in for "loaded and idle". Long enough for a page on a slow line.
constexpr std::chrono::seconds kAfterLoadPause{3};

}  // namespace

void holdInReserve(BrowserView&, std::function<bool()>) {}

void afterNextLoad(BrowserView&, std::function<void()> then) {
  try {
    std::thread([then = std::move(then)] {
      std::this_thread::sleep_for(kAfterLoadPause);
      then();
    }).detach();
  } catch (const std::exception&) {
    // No thread: no spare, the next session window is made when asked.
  }
}

}  // namespace browserview
