// What a view does when a process of its browser fails: the page's process ended (load the page
// again), the browser process ended (a new browser in the same window: BrowserRemake,
// webview2_recovery_win.h), the page does not respond (the message with "Warten", gone again
// when the page runs a script); crash_recovery.h decides when to stop reloading. Windows: part of
// the view of webview2_view_win.h (operations in webview2_view_win.cpp, making in
// browser_creation_win.cpp); the Linux host's counterpart is
// ../webkitgtk/webkitgtk_recovery_linux.cpp.

#include <memory>
#include <string>
#include <utility>

#include "browserview/webview2/webview2_view_win.h"
#include "core/log.h"
#include "core/win32_win.h"

namespace browserview::win {

void WebView2View::processFailed(wv::ProcessFailedKind kind) {
  const std::string address = core::win::fromWide(currentAddress_);
  switch (kind) {
    case wv::kRenderProcessExited:
      // The runtime shows an error page in place of the document; the page, its scripts and
      // bindings come back with a new document in the same browser. Before the first document
      // there is nothing to load again.
      if (comesBackAfterCrash(!currentAddress_.empty(), "Webprozess abgestürzt", address)) {
        reloadPage();
      }
      return;
    case wv::kBrowserProcessExited:
      // The browser is closed for good and refuses every call: drop it and make a new one in
      // the same window once the old browser process has gone.
      ++generation_;
      releaseBrowser();
      pendingScripts_ = 0;
      if (comesBackAfterCrash(true, "Browser-Prozess beendet", address)) remake_.afterExit();
      return;
    case wv::kRenderProcessUnresponsive:
      // Reported again every few seconds while the page hangs.
      if (message_ && message_->shown()) return;
      if (!recovery_.processHangs()) return;
      core::writeLog(hangLogLine(address));
      showMessage(true);
      probeHang();
      return;
    default:
      // A frame's process (its frames show an error page, the document and its calls stay)
      // or a helper process that the runtime starts again by itself: the page goes on, and
      // reloading it would throw away what the technician is doing there.
      core::logf("Ein Browser-Prozess der Art %d ist beendet; die Seite läuft weiter",
                 static_cast<int>(kind));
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
    remake_.begin();
    return;
  }
  if (!currentAddress_.empty()) navigateTo(currentAddress_);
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
  ++hangProbe_;  // a question asked for an earlier message finds none
  message_->show(hanging);
}

void WebView2View::hideMessage() {
  ++hangProbe_;
  KillTimer(window_, kHangProbeTimer);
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
  const bool hanging = message_->hanging();
  recovery_.reloadedByHand();
  if (hanging && webView_) {
    // A page that does not respond may not take a navigation either: its browser goes and a
    // new one loads the page. Its browser process lives on (other windows use it), so there
    // is nothing to wait for.
    ++generation_;
    releaseBrowser();
    pendingScripts_ = 0;
    remake_.oldProcessLivesOn();
    hideMessage();
    remake_.begin();
    return;
  }
  hideMessage();
  reloadPage();
}

void WebView2View::probeHang() {
  if (!message_ || !message_->hanging() || !webView_) return;
  const unsigned probe = hangProbe_;
  wv::ScriptHandler* done = static_cast<wv::ScriptHandler*>(wv::ScriptHandler::make(
      wv::kIidExecuteScriptCompletedHandler,
      forCurrentBrowser([probe](WebView2View& view, HRESULT result, LPCWSTR) {
        view.hangProbeAnswered(probe, result);
      })));
  const HRESULT started = webView_.get()->lpVtbl->ExecuteScript(webView_.get(), L"0", done);
  wv::ScriptHandler::drop(done);
  if (FAILED(started)) hangProbeAnswered(probe, started);
}

void WebView2View::hangProbeAnswered(unsigned probe, HRESULT result) {
  if (probe != hangProbe_ || !message_ || !message_->hanging()) return;
  if (SUCCEEDED(result)) {
    // The page ran a script again: it answers, and the message has nothing to say any more.
    hideMessage();
    return;
  }
  // No answer to be had this way (yet): ask again in a while.
  SetTimer(window_, kHangProbeTimer, 1000, nullptr);
}

}  // namespace browserview::win
