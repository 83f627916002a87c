// Making a view's browser: an environment, a controller in the view's window, and the browser
// set up. Each step answers later, through the thread's message queue; the first browser of a
// view is waited for, one made anew after its process ended is not. Windows: part of the view of
// webview2_view_win.h (operations in webview2_view_win.cpp, failures in process_failure_win.cpp).

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "browserview/webview2/document_response_win.h"
#include "browserview/webview2/script_dialog_window_win.h"
#include "browserview/webview2/webview2_dialogs_com_win.h"
#include "browserview/webview2/webview2_notifications_com_win.h"
#include "browserview/webview2/webview2_loader_win.h"
#include "browserview/webview2/webview2_permissions_com_win.h"
#include "browserview/webview2/webview2_requests_com_win.h"
#include "browserview/webview2/webview2_settings_com_win.h"
#include "browserview/webview2/webview2_view_win.h"
#include "core/log.h"

namespace browserview::win {
namespace {

using wv::code;

// Handles this thread's messages until `done` holds. False when the thread was asked to quit
// meanwhile; the quit request is put back for the loop that owns it.
template <class Done>
bool pumpUntil(const Done& done) {
  MSG message;
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (got < 0) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

}  // namespace

std::atomic<int>& liveBrowserCount() {
  static std::atomic<int> count{0};
  return count;
}

void WebView2View::makeBrowser(MadeFunction done) {
  ++generation_;
  makingController_ = false;
  wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler =
      wv::EnvironmentHandler::make(
          wv::kIidCreateEnvironmentCompletedHandler,
          forCurrentBrowser([done](WebView2View& view, HRESULT result,
                                   wv::ICoreWebView2Environment* environment) {
            view.environmentMade(result, environment, done);
          }));
  const HRESULT started =
      createEnvironment_(true, wv::kRuntimeTypeInstalled,
                         dataFolder_.empty() ? nullptr : dataFolder_.c_str(), nullptr, handler);
  wv::EnvironmentHandler::drop(handler);
  if (FAILED(started)) {
    core::logf("Result: %08x", code(started));
    done(Outcome::notStarted, started);
  }
}

void WebView2View::environmentMade(HRESULT result, wv::ICoreWebView2Environment* environment,
                                   const MadeFunction& done) {
  if (SUCCEEDED(result) && environment == nullptr) result = E_POINTER;
  if (FAILED(result)) {
    core::logf("Creating environment failed with %08x", code(result));
    done(Outcome::failed, result);
    return;
  }
  environment_.share(environment);
  remake_.environmentMade(generation_, watchBrowserExit(environment));
  makingController_ = true;
  wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler =
      wv::ControllerHandler::make(
          wv::kIidCreateControllerCompletedHandler,
          forCurrentBrowser(
              [done](WebView2View& view, HRESULT result, wv::ICoreWebView2Controller* controller) {
                view.controllerMade(result, controller, done);
              }));
  const HRESULT started =
      environment->lpVtbl->CreateCoreWebView2Controller(environment, window_, handler);
  wv::ControllerHandler::drop(handler);
  if (FAILED(started)) controllerMade(started, nullptr, done);
}

bool WebView2View::watchBrowserExit(wv::ICoreWebView2Environment* environment) {
  // Older runtimes have no such word; then a pause stands in for it (crash_recovery.h).
  wv::ComRef<wv::ICoreWebView2Environment5> watched;
  if (FAILED(environment->lpVtbl->QueryInterface(environment, wv::kIidEnvironment5,
                                                 reinterpret_cast<void**>(watched.out()))) ||
      !watched) {
    return false;
  }
  // Posted to the loop like the process reports; the number tells this environment's word from
  // an earlier one's.
  const HWND window = window_;
  const unsigned generation = generation_;
  wv::BrowserExitedHandler* onExited =
      static_cast<wv::BrowserExitedHandler*>(wv::BrowserExitedHandler::make(
          wv::kIidBrowserProcessExitedEventHandler,
          [window, generation](wv::ICoreWebView2Environment*,
                               wv::ICoreWebView2BrowserProcessExitedEventArgs*) {
            PostMessageW(window, win::kBrowserExited, 0, static_cast<LPARAM>(generation));
            return S_OK;
          }));
  wv::EventRegistrationToken token{};
  const bool exitWatched =
      SUCCEEDED(watched.get()->lpVtbl->add_BrowserProcessExited(watched.get(), onExited, &token));
  wv::BrowserExitedHandler::drop(onExited);
  return exitWatched;
}

void WebView2View::controllerMade(HRESULT result, wv::ICoreWebView2Controller* controller,
                                  const MadeFunction& done) {
  if (SUCCEEDED(result) && controller == nullptr) result = E_POINTER;
  const bool created = SUCCEEDED(result);
  if (created) result = attachBrowser(controller);
  if (FAILED(result)) {
    core::logf("Creating controller failed with %08x", code(result));
    releaseBrowser();
    // Only the creation's own answer can forbid another attempt; a browser that refuses to be
    // set up ended under us (its process failed while the creation was under way).
    done(Outcome::failed, created ? E_ABORT : result);
    return;
  }
  if (!countedLive_) liveBrowserCount().fetch_add(1);
  countedLive_ = true;
  done(Outcome::ready, S_OK);
}

HRESULT WebView2View::attachBrowser(wv::ICoreWebView2Controller* controller) {
  controller_.share(controller);
  HRESULT result = controller->lpVtbl->get_CoreWebView2(controller, webView_.out());
  if (FAILED(result)) return result;
  if (!webView_) return E_POINTER;
  wv::ComRef<wv::ICoreWebView2Settings> settings;
  result = webView_.get()->lpVtbl->get_Settings(webView_.get(), settings.out());
  if (FAILED(result)) return result;
  if (settings) {
    const BOOL debug = debug_ ? TRUE : FALSE;
    settings.get()->lpVtbl->put_AreDevToolsEnabled(settings.get(), debug);
    settings.get()->lpVtbl->put_AreDefaultContextMenusEnabled(settings.get(), debug);
    wv::applyPageSettings(settings.get());
  }
  // The runtime keeps the handlers as long as the browser; they reach the view only while it
  // lives.
  std::weak_ptr<WebView2View> self = weak_from_this();
  wv::MessageHandler* onMessage = static_cast<wv::MessageHandler*>(wv::MessageHandler::make(
      wv::kIidWebMessageReceivedEventHandler,
      [self](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (std::shared_ptr<WebView2View> view = self.lock()) return view->onMessage(args);
        return S_OK;
      }));
  wv::EventRegistrationToken token{};
  result = webView_.get()->lpVtbl->add_WebMessageReceived(webView_.get(), onMessage, &token);
  wv::MessageHandler::drop(onMessage);
  if (FAILED(result)) return result;
  wv::ContentLoadingHandler* onLoading =
      static_cast<wv::ContentLoadingHandler*>(wv::ContentLoadingHandler::make(
          wv::kIidContentLoadingEventHandler,
          [self](wv::ICoreWebView2*, wv::ICoreWebView2ContentLoadingEventArgs* args) {
            // The runtime's error page (after a failed navigation or a page whose process
            // ended) is no document of ours: its address must never become the page to load
            // again, and it ends the trust of the document it replaces. Arguments that cannot
            // say count as a document.
            BOOL errorPage = FALSE;
            if (args != nullptr && FAILED(args->lpVtbl->get_IsErrorPage(args, &errorPage))) {
              errorPage = FALSE;
            }
            std::shared_ptr<WebView2View> view = self.lock();
            if (view && errorPage) view->errorPageStarted();
            if (view && !errorPage) view->documentStarted();
            return S_OK;
          }));
  result = webView_.get()->lpVtbl->add_ContentLoading(webView_.get(), onLoading, &token);
  wv::ContentLoadingHandler::drop(onLoading);
  if (FAILED(result)) return result;
  // Handled from the loop: the runtime's callback is no place to close or remake its browser.
  // The browser's number tells a report about an earlier browser from one about this one.
  const HWND window = window_;
  const unsigned generation = generation_;
  wv::ProcessFailedHandler* onFailed =
      static_cast<wv::ProcessFailedHandler*>(wv::ProcessFailedHandler::make(
          wv::kIidProcessFailedEventHandler,
          [window, generation](wv::ICoreWebView2*, wv::ICoreWebView2ProcessFailedEventArgs* args) {
            int kind = wv::kUnknownProcessExited;
            if (args != nullptr) args->lpVtbl->get_ProcessFailedKind(args, &kind);
            PostMessageW(window, win::kProcessFailed, static_cast<WPARAM>(kind),
                         static_cast<LPARAM>(generation));
            return S_OK;
          }));
  result = webView_.get()->lpVtbl->add_ProcessFailed(webView_.get(), onFailed, &token);
  wv::ProcessFailedHandler::drop(onFailed);
  if (FAILED(result)) return result;
  result = wv::watchPermissions(webView_.get(), [self](int kind, const std::string& asker) {
    const std::shared_ptr<WebView2View> view = self.lock();
    return view != nullptr &&
           view->requests_.allowsPermission(permissionOfWebView2Kind(kind), asker);
  });
  if (FAILED(result)) return result;
  result = wv::watchDownloads(webView_.get(), [self](const std::string& address) {
    const std::shared_ptr<WebView2View> view = self.lock();
    return view != nullptr &&
           view->requests_.allowsDownload(address, view->trust_.current() != nullptr);
  });
  if (FAILED(result)) return result;
  if (result == S_FALSE)
    core::writeLog("Browser-Laufzeit meldet keine Downloads: sie bleiben ihr überlassen");
  result = wv::watchAuthentication(webView_.get(), [self](const std::string& address) {
    const std::shared_ptr<WebView2View> view = self.lock();
    return view != nullptr && view->requests_.allowsAuthentication(address);
  });
  if (FAILED(result)) return result;
  if (result == S_FALSE)
    core::writeLog("Browser-Laufzeit meldet keine Anmeldungen: ihr Anmeldedialog gilt jeder Seite");
  result = wv::watchScriptDialogs(
      webView_.get(),
      [self](const wv::ScriptDialogRequest& request) {
        const std::shared_ptr<WebView2View> view = self.lock();
        if (view == nullptr) return false;
        if (view->trust_.current() != nullptr &&
            view->requests_.allowsDialog(request.address, true))
          return true;
        if (view->dialogRefusalLogged_ != view->document_.number) {
          view->dialogRefusalLogged_ = view->document_.number;
          core::writeLog(scriptDialogRefusedLogLine(request.address));
        }
        return false;
      },
      [self](const wv::ScriptDialogRequest& request, wv::ScriptDialogAnswer answer) {
        const std::shared_ptr<WebView2View> view = self.lock();
        if (view == nullptr) return answer(std::nullopt);
        openScriptDialog(view->window_,
                         scriptDialogContent(request.kind,
                                             rpc::originOf(request.address).value_or(std::string()),
                                             request.message, request.defaultText),
                         std::move(answer));
      });
  if (FAILED(result)) return result;
  result = wv::watchNotifications(webView_.get(), window_, [self](const std::string& origin) {
    const std::shared_ptr<WebView2View> view = self.lock();
    return view != nullptr && view->trust_.current() != nullptr &&
           view->requests_.allowsPermission(Permission::notifications, origin);
  });
  if (FAILED(result)) return result;
  // The permission request still keeps every other origin's notifications out.
  if (result == S_FALSE)
    core::writeLog(
        "Browser-Laufzeit meldet keine Benachrichtigungen: die des Servers zeigt sie selbst");
  result = wv::watchResponses(webView_.get(), [self](const std::string& address, bool sandboxes) {
    if (std::shared_ptr<WebView2View> view = self.lock())
      view->responseReceived(address, sandboxes);
  });
  if (FAILED(result)) return result;
  // A runtime older than any the program supports: the pages still work, and a sandboxed
  // server page is still refused by the origin its greeting names, but the response's policy
  // cannot be read as the second reason, which the log should say.
  if (result == S_FALSE)
    core::writeLog(
        "Browser-Laufzeit meldet keine Antworten: eine Seite in einer Sandbox wird nur an ihrem "
        "Gruß erkannt");
  result = attachNavigation();
  if (FAILED(result)) return result;
  fitBrowser();
  controller->lpVtbl->put_IsVisible(controller, TRUE);
  return S_OK;
}

bool WebView2View::makeFirstBrowser() {
  constexpr int kAttempts = 2;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      // The failed browser's process may still hold the user data folder: the first back-off
      // pause before the fresh environment, and the runtime looked for again when no browser
      // of the process lives (an update may have removed the one loaded).
      const std::optional<std::chrono::milliseconds> pause = remakePause(attempt, false);
      firstRetryPauseOver_ = false;
      // (Without a timer there is no pause to wait for.)
      if (SetTimer(window_, kRemakeTimer, static_cast<UINT>(pause ? pause->count() : 0), nullptr) ==
          0) {
        firstRetryPauseOver_ = true;
      }
      if (!pumpUntil([&] { return firstRetryPauseOver_; })) {
        core::logf("Creating environment failed with %08x", code(E_ABORT));
        return false;
      }
      refreshRuntime();
    }
    std::optional<Outcome> outcome;
    HRESULT failure = S_OK;
    makeBrowser([&outcome, &failure](Outcome o, HRESULT result) {
      outcome = o;
      failure = result;
    });
    if (!pumpUntil([&] { return outcome.has_value(); })) {
      // The thread is asked to quit: no completion will be waited for any more.
      ++generation_;
      core::logf(makingController_ ? "Creating controller failed with %08x"
                                   : "Creating environment failed with %08x",
                 code(E_ABORT));
      releaseBrowser();
      return false;
    }
    if (*outcome != Outcome::failed) return *outcome == Outcome::ready;
    // The runtime's word not to try again.
    if (!creationMayBeRetried(code(failure))) return false;
  }
  return false;
}

void WebView2View::refreshRuntime() {
  // While a browser of the process lives, its browser process is joined, on its runtime: the
  // one loaded last, which the first window made anew after the crash looked for. So every
  // window comes back on the same runtime; the registry is read again only while no browser
  // of the process lives.
  const wv::CreateEnvironmentEntry entry = wv::loadRuntime(
      liveBrowserCount().load() > 0 ? wv::RuntimeSearch::keepLoaded : wv::RuntimeSearch::again);
  if (entry != nullptr) createEnvironment_ = entry;
}

void WebView2View::makeNextBrowser(MadeFunction done) {
  // A view held in reserve is given up instead (its window goes, and the turn with it).
  if (giveUpInReserve()) return;
  refreshRuntime();
  std::weak_ptr<WebView2View> self = weak_from_this();
  makeBrowser([self, done = std::move(done)](Outcome outcome, HRESULT result) {
    if (std::shared_ptr<WebView2View> view = self.lock()) done(outcome, result);
  });
}

}  // namespace browserview::win
