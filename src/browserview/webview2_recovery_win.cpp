// What a view does when a process of its browser fails: the page's process ended (load the page
// again), the browser process ended (a new browser in the same window), the page does not
// respond (the message with "Warten"); crash_recovery.h decides when to stop reloading.

#include <memory>
#include <string>

#include "browserview/webview2_view_win.h"
#include "core/log.h"
#include "core/win32_win.h"

namespace browserview::win {

void WebView2View::processFailed(int kind) {
  const std::string address = core::win::fromWide(currentAddress_);
  switch (kind) {
    case wv::kRenderProcessExited:
      // The runtime shows an error page in place of the document; the page, its scripts and
      // bindings come back with a new document in the same browser. Before the first document
      // there is nothing to load again.
      if (comesBackAfterCrash(!currentAddress_.empty(), "Web process crashed", address)) {
        reloadPage();
      }
      return;
    case wv::kBrowserProcessExited:
      // The browser is closed for good and refuses every call: drop it and make a new one in
      // the same window.
      ++generation_;
      releaseBrowser();
      pendingScripts_ = 0;
      if (comesBackAfterCrash(true, "Browser process ended", address)) remakeBrowser();
      return;
    case wv::kRenderProcessUnresponsive:
      // Reported again every few seconds while the page hangs.
      if (message_ && message_->shown()) return;
      if (!recovery_.processHangs()) return;
      core::writeLog(hangLogLine(address));
      showMessage(true);
      return;
    default:
      // A frame's process (its frames show an error page, the document and its calls stay)
      // or a helper process that the runtime starts again by itself: the page goes on, and
      // reloading it would throw away what the technician is doing there.
      core::logf("A browser process of kind %d ended; the page goes on", kind);
      return;
  }
}

bool WebView2View::comesBackAfterCrash(bool possible, const char* what,
                                       const std::string& address) {
  if (possible && recovery_.processEnded() == CrashAction::reload) {
    core::writeLog(crashReloadLogLine(address));
    if (message_ && message_->shown()) hideMessage();
    return true;
  }
  core::writeLog(crashAgainLogLine(what, address));
  showMessage(false);
  return false;
}

void WebView2View::reloadPage() {
  if (!webView_) {
    remakeBrowser();
    return;
  }
  if (!currentAddress_.empty()) navigateTo(currentAddress_);
}

void WebView2View::remakeBrowser(int attempt) {
  std::weak_ptr<WebView2View> self = weak_from_this();
  makeBrowser([self, attempt](Outcome outcome) {
    std::shared_ptr<WebView2View> view = self.lock();
    if (!view) return;
    if (outcome == Outcome::ready) {
      view->browserRemade();
    } else if (outcome == Outcome::failed && attempt == 0) {
      view->remakeBrowser(attempt + 1);
    } else {
      view->showMessage(false);
    }
  });
}

void WebView2View::browserRemade() {
  pendingScripts_ = 0;
  for (const std::wstring& script : startupScripts_) addScriptToBrowser(script);
  std::wstring address = pendingNavigation_ ? std::move(*pendingNavigation_) : currentAddress_;
  pendingNavigation_.reset();
  if (!address.empty()) navigateTo(std::move(address));
  if (message_ && message_->shown()) hideMessage();
  focusBrowser();
}

void WebView2View::showMessage(bool hanging) {
  if (!message_) message_ = std::make_unique<CrashMessage>(window_);
  if (controller_) controller_.get()->lpVtbl->put_IsVisible(controller_.get(), FALSE);
  message_->show(hanging);
}

void WebView2View::hideMessage() {
  message_->hide();
  if (controller_) controller_.get()->lpVtbl->put_IsVisible(controller_.get(), TRUE);
  focusBrowser();
}

void WebView2View::chosen(CrashMessage::Choice choice) {
  if (choice == CrashMessage::Choice::wait) {
    // The page may come back by itself.
    recovery_.waitedByHand();
    hideMessage();
    return;
  }
  recovery_.reloadedByHand();
  hideMessage();
  reloadPage();
}

}  // namespace browserview::win
