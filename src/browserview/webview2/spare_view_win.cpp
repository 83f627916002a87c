// Windows: a view held in reserve (../spare_view.h). Its window is made hidden
// (ViewOptions::shownByNavigate) and its controller made before the view is handed out, so the
// browser is there on its blank page already: nothing more is readied. Until its first navigate
// a failed browser or page process gives the view up (from the view's ProcessFailed,
// webview2_view_win.cpp; after the browser process's end once that process has gone, as the
// browser made anew would wait, webview2_recovery_win.h) instead of reloading a page nobody
// sees. The end of a load is the
// window's NavigationCompleted (webview2_navigation_win.cpp). Part of the view of
// webview2_view_win.h.

#include <functional>
#include <utility>
#include <vector>

#include "browserview/spare_view.h"
#include "browserview/webview2/webview2_view_win.h"

namespace browserview {
namespace win {

void WebView2View::holdInReserve(std::function<bool()> processEnded) {
  owner_.check("holdInReserve");
  reserveEnded_ = std::move(processEnded);
}

bool WebView2View::givenUpInReserve(wv::ProcessFailedKind kind) {
  if (!reserveEnded_) return false;
  if (kind == wv::kBrowserProcessExited) {
    // A successor made now would meet the old browser process still holding the data folder.
    // So the browser goes, and once the old process has gone, when this window's turn to make
    // its browser anew comes (makeNextBrowser), the view is given up; taken before that, it
    // gets its new browser like any other window.
    ++generation_;
    releaseBrowser();
    pendingScripts_ = 0;
    remake_.afterExit();
    return true;
  }
  return giveUpInReserve();
}

bool WebView2View::giveUpInReserve() {
  if (!reserveEnded_) return false;
  // Once only: a view taken meanwhile recovers like any other from now on.
  const std::function<bool()> processEnded = std::move(reserveEnded_);
  reserveEnded_ = nullptr;
  if (!processEnded()) return false;
  // No message, no new browser: the window goes, and with it the thread's loop.
  DestroyWindow(window_);
  return true;
}

void WebView2View::afterNextLoad(std::function<void()> then) {
  if (!owner_.isCurrent()) {
    // The queue is the view's own: a task that runs finds the view.
    post([this, then = std::move(then)]() mutable { afterNextLoad(std::move(then)); });
    return;
  }
  afterLoad_.push_back(std::move(then));
}

void WebView2View::loadEnded() {
  if (afterLoad_.empty()) return;
  const bool timerRunning = !afterLoadDue_.empty();
  for (std::function<void()>& then : afterLoad_) afterLoadDue_.push_back(std::move(then));
  afterLoad_.clear();
  if (timerRunning) return;
  // WM_TIMER is made only when no other message waits in the thread's queue (the documentation
  // of WM_TIMER and GetMessage), so it comes once the thread has handled what the load brought.
  if (SetTimer(window_, kAfterLoadTimer, USER_TIMER_MINIMUM, nullptr) == 0) runAfterLoad();
}

void WebView2View::runAfterLoad() {
  std::vector<std::function<void()>> due = std::move(afterLoadDue_);
  afterLoadDue_.clear();
  for (std::function<void()>& then : due) then();
}

}  // namespace win

void holdInReserve(BrowserView& view, std::function<bool()> processEnded) {
  if (auto* webView2 = dynamic_cast<win::WebView2View*>(&view)) {
    webView2->holdInReserve(std::move(processEnded));
  }
}

void afterNextLoad(BrowserView& view, std::function<void()> then) {
  // A view of another kind (a test's) never loads a page of the runtime's.
  if (auto* webView2 = dynamic_cast<win::WebView2View*>(&view)) {
    webView2->afterNextLoad(std::move(then));
  }
}

}  // namespace browserview
