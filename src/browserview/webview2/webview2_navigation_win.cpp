// Where a view's pages may go, decided by the portable table (../navigation_policy.h): the
// runtime's NavigationStarting and FrameNavigationStarting (IsUserInitiated, IsRedirected),
// NewWindowRequested (always Handled: the runtime makes no popup), ServerCertificateErrorDetected
// (ICoreWebView2_14, always CANCEL), LaunchingExternalUriScheme (ICoreWebView2_18, always
// cancelled: the program launches what it allows itself), dropped files (ICoreWebView2Controller4
// AllowExternalDrop on: a page's drop handler gets them; one the page did not take becomes the
// runtime's new window of the file's address, refused without a line), and NavigationCompleted,
// whose failure shows the window's own message in place of the runtime's error page. Windows: part
// of the view of webview2_view_win.h; the Linux host's counterpart is
// ../webkitgtk/webkitgtk_navigation_linux.cpp.

#include <atomic>
#include <memory>
#include <string>

#include "browserview/navigation_policy.h"
#include "browserview/webview2/load_failure_message_win.h"
#include "browserview/webview2/shell32_win.h"
#include "browserview/webview2/system_launch_win.h"
#include "browserview/webview2/webview2_navigation_com_win.h"
#include "browserview/webview2/webview2_view_win.h"
#include "core/log.h"

// After windows.h (through the headers above), which it needs.
#include <shellapi.h>

namespace browserview::win {
namespace {

using StartingHandler =
    wv::Handler<wv::ICoreWebView2NavigationStartingEventHandler, wv::ICoreWebView2*,
                wv::ICoreWebView2NavigationStartingEventArgs*>;
using CompletedHandler =
    wv::Handler<wv::ICoreWebView2NavigationCompletedEventHandler, wv::ICoreWebView2*,
                wv::ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowHandler =
    wv::Handler<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::ICoreWebView2*,
                wv::ICoreWebView2NewWindowRequestedEventArgs*>;
using CertificateHandler =
    wv::Handler<wv::ICoreWebView2ServerCertificateErrorDetectedEventHandler, wv::ICoreWebView2*,
                wv::ICoreWebView2ServerCertificateErrorDetectedEventArgs*>;
using TitleHandler =
    wv::Handler<wv::ICoreWebView2DocumentTitleChangedEventHandler, wv::ICoreWebView2*, IUnknown*>;
using SchemeHandler =
    wv::Handler<wv::ICoreWebView2LaunchingExternalUriSchemeEventHandler, wv::ICoreWebView2*,
                wv::ICoreWebView2LaunchingExternalUriSchemeEventArgs*>;

INT_PTR shellExecuteOpen(const std::wstring& address) {
  const auto shellExecute = shell32().shellExecute;
  if (shellExecute == nullptr) return SE_ERR_NOASSOC;
  return reinterpret_cast<INT_PTR>(
      shellExecute(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

std::atomic<SystemLauncher> systemLauncher{&shellExecuteOpen};

// The system's handler for an address the table hands to it (an http(s) address to the
// browser, mailto: or tel: to its program): nothing else ever reaches the launcher.
void launchWithSystem(const std::string& address) {
  const std::string scheme = schemeOf(address);
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return;
  const core::Result<std::wstring> wide = core::win::toWide(address);
  if (!wide) return;
  core::writeLog(handedToSystemLogLine(address));
  const INT_PTR started = systemLauncher.load()(*wide);
  if (started <= 32) {
    core::logf("Kein Programm für %q gestartet: %s", loggedAddress(address),
               core::win::errorText(static_cast<DWORD>(started)));
  }
}

template <class Args>
std::string uriOf(Args* args) {
  LPWSTR uri = nullptr;
  if (args == nullptr || FAILED(args->lpVtbl->get_Uri(args, &uri))) {
    CoTaskMemFree(uri);
    return std::string();
  }
  return wv::takeText(uri);
}

template <class Args, class Getter>
bool flag(Args* args, Getter getter) {
  BOOL value = FALSE;
  if (args == nullptr || FAILED((args->lpVtbl->*getter)(args, &value))) return false;
  return value != FALSE;
}

}  // namespace

SystemLauncher replaceSystemLauncher(SystemLauncher launcher) {
  return systemLauncher.exchange(launcher != nullptr ? launcher : &shellExecuteOpen);
}

HRESULT WebView2View::attachNavigation() {
  std::weak_ptr<WebView2View> self = weak_from_this();
  auto* webView = reinterpret_cast<wv::ICoreWebView2Navigating*>(webView_.get());
  wv::EventRegistrationToken token{};

  // Every navigation of the window and of its frames; refused ones are cancelled here, in the
  // runtime's callback, which is the only moment Cancel counts.
  for (const bool frame : {false, true}) {
    auto* onStarting = static_cast<StartingHandler*>(StartingHandler::make(
        wv::kIidNavigationStartingEventHandler,
        [self, frame](wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) {
          if (std::shared_ptr<WebView2View> view = self.lock())
            view->navigationStarting(args, frame);
          return S_OK;
        }));
    const HRESULT added =
        frame ? webView->lpVtbl->add_FrameNavigationStarting(webView, onStarting, &token)
              : webView->lpVtbl->add_NavigationStarting(webView, onStarting, &token);
    StartingHandler::drop(onStarting);
    if (FAILED(added)) return added;
  }

  auto* onCompleted = static_cast<CompletedHandler*>(CompletedHandler::make(
      wv::kIidNavigationCompletedEventHandler,
      [self](wv::ICoreWebView2*, wv::ICoreWebView2NavigationCompletedEventArgs* args) {
        if (std::shared_ptr<WebView2View> view = self.lock()) view->navigationCompleted(args);
        return S_OK;
      }));
  HRESULT result = webView->lpVtbl->add_NavigationCompleted(webView, onCompleted, &token);
  CompletedHandler::drop(onCompleted);
  if (FAILED(result)) return result;

  auto* onNewWindow = static_cast<NewWindowHandler*>(NewWindowHandler::make(
      wv::kIidNewWindowRequestedEventHandler,
      [self](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Handled before anything else can fail: the runtime never makes a window of its own.
        if (args != nullptr) args->lpVtbl->put_Handled(args, TRUE);
        if (std::shared_ptr<WebView2View> view = self.lock()) view->newWindowRequested(args);
        return S_OK;
      }));
  result = webView->lpVtbl->add_NewWindowRequested(webView, onNewWindow, &token);
  NewWindowHandler::drop(onNewWindow);
  if (FAILED(result)) return result;

  // The page's title matters only for pages of other origins; without it they show their origin.
  auto* onTitle = static_cast<TitleHandler*>(TitleHandler::make(
      wv::kIidDocumentTitleChangedEventHandler, [self](wv::ICoreWebView2*, IUnknown*) {
        if (std::shared_ptr<WebView2View> view = self.lock()) view->showTitle();
        return S_OK;
      }));
  (void)webView->lpVtbl->add_DocumentTitleChanged(webView, onTitle, &token);
  TitleHandler::drop(onTitle);

  // Runtimes older than these interfaces decide certificate errors and external schemes
  // themselves (a warning page, a prompt); the log says so once per window.
  wv::ComRef<wv::ICoreWebView2> held14;
  if (SUCCEEDED(webView_.get()->lpVtbl->QueryInterface(webView_.get(), wv::kIidWebView2_14,
                                                       reinterpret_cast<void**>(held14.out()))) &&
      held14) {
    auto* webView14 = reinterpret_cast<wv::ICoreWebView2_14*>(held14.get());
    auto* onCertificate = static_cast<CertificateHandler*>(CertificateHandler::make(
        wv::kIidServerCertificateErrorDetectedEventHandler,
        [self](wv::ICoreWebView2*, wv::ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
          // Cancelled first: no way past it, whatever follows.
          if (args != nullptr) args->lpVtbl->put_Action(args, wv::kCertificateErrorCancel);
          if (std::shared_ptr<WebView2View> view = self.lock()) view->certificateRefused(args);
          return S_OK;
        }));
    result =
        webView14->lpVtbl->add_ServerCertificateErrorDetected(webView14, onCertificate, &token);
    CertificateHandler::drop(onCertificate);
    if (FAILED(result)) return result;
  } else {
    core::writeLog("WebView2 runtime decides certificate errors itself (no ICoreWebView2_14)");
  }

  wv::ComRef<wv::ICoreWebView2> held18;
  if (SUCCEEDED(webView_.get()->lpVtbl->QueryInterface(webView_.get(), wv::kIidWebView2_18,
                                                       reinterpret_cast<void**>(held18.out()))) &&
      held18) {
    auto* webView18 = reinterpret_cast<wv::ICoreWebView2_18*>(held18.get());
    auto* onScheme = static_cast<SchemeHandler*>(SchemeHandler::make(
        wv::kIidLaunchingExternalUriSchemeEventHandler,
        [self](wv::ICoreWebView2*, wv::ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
          if (args != nullptr) args->lpVtbl->put_Cancel(args, TRUE);
          if (std::shared_ptr<WebView2View> view = self.lock()) view->externalSchemeLaunching(args);
          return S_OK;
        }));
    result = webView18->lpVtbl->add_LaunchingExternalUriScheme(webView18, onScheme, &token);
    SchemeHandler::drop(onScheme);
    if (FAILED(result)) return result;
  } else {
    core::writeLog("WebView2 runtime asks itself before other schemes (no ICoreWebView2_18)");
  }

  // Drops from outside reach the page, so a console can take uploads by drop (off, none would).
  // What the page does not take, the runtime opens at the file's (or link's) address as a new
  // window, which NewWindowRequested above decides: a file stays refused and unlogged, a link
  // goes where a click on it would. Set although it is the default, so that a changed default
  // cannot take the drops away.
  wv::ComRef<wv::ICoreWebView2Controller> held4;
  if (SUCCEEDED(controller_.get()->lpVtbl->QueryInterface(controller_.get(), wv::kIidController4,
                                                          reinterpret_cast<void**>(held4.out()))) &&
      held4) {
    auto* controller4 = reinterpret_cast<wv::ICoreWebView2Controller4*>(held4.get());
    result = controller4->lpVtbl->put_AllowExternalDrop(controller4, TRUE);
    if (FAILED(result)) return result;
  }
  // (Older runtimes have no such switch and take drops from outside: the same.)
  return S_OK;
}

void WebView2View::refusedNavigation(const std::string& address, const NavigationDecision& d) {
  switch (d.action) {
    case NavigationAction::openInBrowser:
    case NavigationAction::openWithSystem:
      launchWithSystem(address);
      return;
    case NavigationAction::refuse:
    case NavigationAction::refuseInsecure:
      if (!d.logged || navigationRefusalLogged_) return;
      navigationRefusalLogged_ = true;
      core::writeLog(refusedNavigationLogLine(address, d.reason));
      return;
    case NavigationAction::load:
      return;
  }
}

void WebView2View::navigationStarting(wv::ICoreWebView2NavigationStartingEventArgs* args,
                                      bool frame) {
  if (args == nullptr) return;
  const std::string address = uriOf(args);
  NavigationRequest request;
  request.address = address;
  request.target = frame ? NavigationTarget::frame : NavigationTarget::topDocument;
  request.userGesture =
      flag(args, &wv::ICoreWebView2NavigationStartingEventArgsVtbl::get_IsUserInitiated);
  UINT64 id = 0;
  if (FAILED(args->lpVtbl->get_NavigationId(args, &id))) id = 0;
  std::string redirectedBy;
  if (!frame) {
    request.redirect =
        flag(args, &wv::ICoreWebView2NavigationStartingEventArgsVtbl::get_IsRedirected);
    // Each step of a redirect comes as a NavigationStarting of the same navigation.
    if (request.redirect && topNavigation_.id == id) redirectedBy = topNavigation_.address;
    request.redirectedBy = redirectedBy;
    if (!request.redirect) certificateLogged_.clear();
    topNavigation_ = {id, address};
    failureOfNavigation_.reset();
  }
  const NavigationDecision decision = navigationPolicy_.decide(request);
  if (decision.action == NavigationAction::load) return;
  args->lpVtbl->put_Cancel(args, TRUE);
  refusedNavigation(address, decision);
  if (decision.action == NavigationAction::refuseInsecure) {
    failureOfNavigation_ = LoadFailure::insecureRedirect;
    failureAddress_ = redirectedBy;
  }
}

void WebView2View::newWindowRequested(wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (args == nullptr) return;
  const std::string address = uriOf(args);
  NavigationRequest request;
  request.address = address;
  request.target = NavigationTarget::newWindow;
  request.userGesture =
      flag(args, &wv::ICoreWebView2NewWindowRequestedEventArgsVtbl::get_IsUserInitiated);
  refusedNavigation(address, navigationPolicy_.decide(request));
}

void WebView2View::certificateRefused(
    wv::ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
  if (args == nullptr) return;
  LPWSTR uri = nullptr;
  const HRESULT gotUri = args->lpVtbl->get_RequestUri(args, &uri);
  const std::string address = wv::takeText(uri);
  int status = 0;
  if (FAILED(args->lpVtbl->get_ErrorStatus(args, &status))) status = 0;
  // The runtime ends the window's navigation before it asks (NavigationCompleted, which
  // showed the message and wrote the line); a resource's only goes missing.
  const bool windows = SUCCEEDED(gotUri) && address == topNavigation_.address;
  if (windows && certificateLogged_ == address) return;
  core::writeLog(certificateRefusedLogLine(SUCCEEDED(gotUri) ? address : std::string(),
                                           webErrorStatusName(status)));
  if (windows) {
    certificateLogged_ = address;
    failureOfNavigation_ = LoadFailure::certificate;
    failureAddress_ = address;
  }
}

void WebView2View::externalSchemeLaunching(
    wv::ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
  if (args == nullptr) return;
  const std::string address = uriOf(args);
  NavigationRequest request;
  request.address = address;
  request.target = NavigationTarget::frame;  // wherever it came from: only what no page shows
  request.userGesture =
      flag(args, &wv::ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl::get_IsUserInitiated);
  refusedNavigation(address, navigationPolicy_.decide(request));
}

void WebView2View::navigationCompleted(wv::ICoreWebView2NavigationCompletedEventArgs* args) {
  if (args == nullptr) return;
  BOOL success = FALSE;
  if (FAILED(args->lpVtbl->get_IsSuccess(args, &success))) success = FALSE;
  UINT64 id = 0;
  if (FAILED(args->lpVtbl->get_NavigationId(args, &id))) id = 0;
  if (id != topNavigation_.id) return;  // an earlier navigation's word
  loadEnded();
  if (success) {
    showTitle();
    navigationRefusalLogged_ = false;
    loadAttempt_ = 0;
    if (loadFailure_ && loadFailure_->shown()) hideLoadFailure();
    return;
  }
  int status = 0;
  if (FAILED(args->lpVtbl->get_WebErrorStatus(args, &status))) status = 0;
  if (failureOfNavigation_) {
    showLoadFailure(*failureOfNavigation_, failureAddress_);
    return;
  }
  const std::optional<LoadFailure> failure = webErrorFailure(status);
  if (!failure) return;  // cancelled (by the table or a newer navigation): the page stays
  if (*failure == LoadFailure::certificate) {
    // Hidden behind the message, the runtime's warning page offers no way past it either.
    if (certificateLogged_ != topNavigation_.address) {
      certificateLogged_ = topNavigation_.address;
      core::writeLog(certificateRefusedLogLine(topNavigation_.address, webErrorStatusName(status)));
    }
  } else {
    core::writeLog(loadFailedLogLine(topNavigation_.address, webErrorStatusName(status)));
  }
  showLoadFailure(*failure, topNavigation_.address);
}

void WebView2View::showTitle() {
  if (window_ == nullptr) return;
  std::string title = programTitle_;
  if (webView_ && navigationPolicy_.restricted()) {
    LPWSTR source = nullptr;
    const HRESULT gotSource = webView_.get()->lpVtbl->get_Source(webView_.get(), &source);
    const std::string address = wv::takeText(source);
    if (SUCCEEDED(gotSource) && !navigationPolicy_.isServers(address) &&
        navigationPolicy_.mayShow(address)) {
      auto* webView = reinterpret_cast<wv::ICoreWebView2Navigating*>(webView_.get());
      LPWSTR pageTitle = nullptr;
      const HRESULT gotTitle = webView->lpVtbl->get_DocumentTitle(webView, &pageTitle);
      std::string shownTitle = wv::takeText(pageTitle);
      if (FAILED(gotTitle)) shownTitle.clear();
      title = foreignPageTitle(address, shownTitle);
    }
  }
  SetWindowTextW(window_, win::titleText(title).c_str());
}

void WebView2View::showLoadFailure(LoadFailure failure, const std::string& address) {
  if (!loadFailure_) loadFailure_ = std::make_unique<LoadFailureMessage>(window_);
  // The runtime's error page beneath is no document of ours.
  trust_.documentEnded();
  if (controller_) controller_.get()->lpVtbl->put_IsVisible(controller_.get(), FALSE);
  KillTimer(window_, kLoadRetryTimer);
  if (failedAddress_ != address) loadAttempt_ = 0;
  failedAddress_ = address;
  const bool retried = retriedByItself(failure);
  loadFailure_->show(failureText(failure), address, retried);
  if (retried) {
    const auto pause = loadRetryPause(loadAttempt_++);
    SetTimer(window_, kLoadRetryTimer, static_cast<UINT>(pause.count() * 1000), nullptr);
  }
}

void WebView2View::hideLoadFailure() {
  KillTimer(window_, kLoadRetryTimer);
  loadFailure_->hide();
  if (controller_) controller_.get()->lpVtbl->put_IsVisible(controller_.get(), TRUE);
  focusBrowser();
}

void WebView2View::retryLoad() {
  KillTimer(window_, kLoadRetryTimer);
  if (failedAddress_.empty()) return;
  if (core::Result<std::wstring> wide = core::win::toWide(failedAddress_)) navigateTo(*wide);
}

}  // namespace browserview::win
