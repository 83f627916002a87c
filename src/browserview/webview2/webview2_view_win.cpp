// Windows: the browser view's operations and the messages of its window. The view is declared in
// webview2_view_win.h; its browser is made in browser_creation_win.cpp, and a failed process of it
// is handled in process_failure_win.cpp.

#include "browserview/webview2/webview2_view_win.h"

#include <algorithm>
#include <utility>

#include "browserview/content_policy.h"
#include "browserview/webview2/desktop_notification_win.h"
#include "browserview/webview2/script_dialog_window_win.h"
#include "browserview/webview2/webview2_loader_win.h"
#include "core/log.h"
#include "core/win32_win.h"

namespace browserview {
namespace win {
namespace {

using wv::code;

// The page side of the call protocol posts through this function.
constexpr char kPostExpression[] = "window.chrome.webview.postMessage";

}  // namespace

std::shared_ptr<BrowserView> WebView2View::create(const ViewOptions& options) {
  // With no browser of the process alive there is no browser process to join: the runtime is
  // looked for again, so one updated meanwhile is used.
  const wv::CreateEnvironmentEntry createEnvironment = wv::loadRuntime(
      liveBrowserCount().load() > 0 ? wv::RuntimeSearch::keepLoaded : wv::RuntimeSearch::again);
  if (createEnvironment == nullptr) return nullptr;
  std::wstring dataFolder;
  if (!options.dataFolder.empty()) {
    core::Result<std::wstring> wide = core::win::toWide(options.dataFolder);
    if (!wide) {
      core::logf("Error calling Webview2Loader: %v", wide.error());
      return nullptr;
    }
    dataFolder = std::move(*wide);
  }
  auto view = std::make_shared<WebView2View>(options, createEnvironment, std::move(dataFolder));
  view->window_ = createHostWindow(options, view.get());
  if (view->window_ == nullptr) {
    core::logf("Fenster konnte nicht erstellt werden: %08x",
               code(HRESULT_FROM_WIN32(GetLastError())));
    return nullptr;
  }
  if (!view->makeFirstBrowser()) return nullptr;
  if (!options.shownByNavigate) view->showWindow();
  return view;
}

WebView2View::~WebView2View() {
  // The view is normally dropped after its loop ended, and its browser objects went with the
  // window. A window still open (a view given up during creation, or dropped without its loop
  // having run) must not reach this object any more, nor end the thread's loop.
  const bool open = window_ != nullptr && IsWindow(window_);
  if (open) win::detachHostWindow(window_);
  if (owner_.isCurrent()) {
    message_.reset();
    releaseBrowser();
    environment_.reset();
    if (open) DestroyWindow(window_);
    return;
  }
  if (countedLive_) liveBrowserCount().fetch_sub(1);
  // The runtime's objects belong to the view's thread: hand them to it. When that thread
  // has no window any more they are left alone rather than released on the wrong thread.
  // (The message's font is a process-wide object and goes here.)
  if (!controller_ && !webView_ && !environment_) return;
  BrowserObjects objects{controller_.detach(), webView_.detach(), environment_.detach()};
  if (open) win::postOrphanTask(window_, [objects]() mutable { objects.release(); });
}

void WebView2View::addStartupScript(std::string script) {
  owner_.check("BrowserView::addStartupScript");
  core::Result<std::wstring> wide = core::win::toWide(script);
  if (!wide) return;
  // Kept for a browser made anew after its process ended.
  startupScripts_.push_back(*wide);
  addScriptToBrowser(startupScripts_.back());
}

void WebView2View::bind(std::string name, BoundFunction fn) {
  owner_.check("BrowserView::bind");
  addStartupScript(dispatcher_.bind(std::move(name), std::move(fn), kPostExpression));
}

void WebView2View::navigate(std::string url) {
  owner_.check("BrowserView::navigate");
  // An address holding a NUL cannot be handed to the browser; the window stays as it is.
  core::Result<std::wstring> wide = core::win::toWide(url);
  if (!wide) return;
  // Taken from the reserve, if it was held there: from now on a window like any other.
  reserveEnded_ = nullptr;
  // The new page replaces a message about the last one.
  if (message_ && message_->shown() && webView_) hideMessage();
  if (loadFailure_ && loadFailure_->shown()) hideLoadFailure();
  // The page to load again should its process end, until its document starts (and says its
  // own address): a process that dies before that must not lose the page.
  currentAddress_ = *wide;
  navigateTo(std::move(*wide));
  if (!windowShown_) showWindow();
}

void WebView2View::run() {
  owner_.check("BrowserView::run");
  if (tasks_.closed()) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // The message's buttons answer Tab, Shift+Tab, Enter and Space like a dialog's.
    if (message_ && message_->shown() && IsDialogMessageW(window_, &message)) continue;
    if (scriptDialogMessage(&message)) continue;  // the open script dialog's, the same way
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void WebView2View::post(std::function<void()> task) {
  tasks_.post(std::move(task));  // dropped once the window is gone
}

void WebView2View::eval(std::string script) {
  owner_.check("BrowserView::eval");
  const core::Result<std::wstring> wide = core::win::toWide(script);
  if (!wide || !webView_) return;
  wv::ScriptHandler* done = static_cast<wv::ScriptHandler*>(wv::ScriptHandler::make(
      wv::kIidExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; }));
  webView_.get()->lpVtbl->ExecuteScript(webView_.get(), wide->c_str(), done);
  wv::ScriptHandler::drop(done);
}

void WebView2View::setTitle(std::string title) {
  owner_.check("BrowserView::setTitle");
  programTitle_ = std::move(title);
  showTitle();
}

void WebView2View::restrictCallsToOrigin(std::string origin) {
  owner_.check("BrowserView::restrictCallsToOrigin");
  trust_.restrictToOrigin(origin);
  navigationPolicy_.restrictToOrigins(origin, otherOrigins());
  requests_.restrictToOrigin(origin);
  dispatcher_.restrictToOrigin(std::move(origin));
}

std::optional<LRESULT> WebView2View::handleMessage(HWND window, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
  switch (message) {
    case win::kRunTasks:
      runTasks();
      return 0;
    case win::kProcessFailed:
      if (static_cast<unsigned>(lParam) != generation_) return 0;
      // The document goes with the browser process and with its own page's process; its
      // successor is trusted on its own merits. A frame's process does not affect the top
      // document, the runtime starts its helper processes (GPU, utility, …) again by itself,
      // and a page that does not respond is still the one shown.
      if (static_cast<int>(wParam) == wv::kBrowserProcessExited ||
          static_cast<int>(wParam) == wv::kRenderProcessExited) {
        trust_.documentEnded();
        // A view held in reserve has no page to bring back: it is made anew instead.
        if (givenUpInReserve(static_cast<wv::ProcessFailedKind>(wParam))) return 0;
      }
      processFailed(static_cast<wv::ProcessFailedKind>(wParam));
      return 0;
    case win::kBrowserExited:
      // A window that let go of its environment has no browser process to wait for.
      if (environment_) remake_.browserExited(static_cast<unsigned>(lParam));
      return 0;
    case win::kRemakeTurn:
      remake_.turnStarted(static_cast<RemakeTurns::Ticket>(lParam));
      return 0;
    case WM_TIMER:
      KillTimer(window, wParam);
      if (wParam == win::kExitWaitTimer) {
        remake_.exitWaitOver();
      } else if (wParam == win::kRemakeTimer) {
        // Without a remake under way the pause is the first browser's, before its second try.
        if (!remake_.pauseOver()) firstRetryPauseOver_ = true;
      } else if (wParam == win::kHangProbeTimer) {
        probeHang();
      } else if (wParam == kLoadRetryTimer) {
        retryLoad();
      } else if (wParam == win::kAfterLoadTimer) {
        runAfterLoad();
      }
      return 0;
    case DM_GETDEFID:
      if (message_ && message_->shown()) return message_->defaultButton();
      return std::nullopt;
    case WM_SIZE:
      fitBrowser();
      if (message_) message_->layout();
      if (loadFailure_) loadFailure_->layout();
      return std::nullopt;
    case WM_MOVE:
      if (controller_) {
        controller_.get()->lpVtbl->NotifyParentWindowPositionChanged(controller_.get());
      }
      return std::nullopt;
    case WM_DPICHANGED: {
      // Keep the size the system proposes for the new scale; WM_SIZE then fits the browser.
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      if (message_) message_->layout();
      return 0;
    }
    case WM_ACTIVATE: {
      // The default handling puts the focus on the frame; the browser takes it after that.
      const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      if (LOWORD(wParam) != WA_INACTIVE) focusBrowser();
      return result;
    }
    case WM_SETFOCUS:
      focusBrowser();
      return 0;
    case WM_COMMAND:
      if (loadFailure_ && loadFailure_->isReload(wParam)) {
        retryLoad();
        return 0;
      }
      if (message_) {
        if (std::optional<CrashMessage::Choice> choice = message_->choiceOf(wParam)) {
          chosen(*choice);
          return 0;
        }
      }
      return std::nullopt;
    case WM_CTLCOLORSTATIC:
      if (loadFailure_ && loadFailure_->owns(lParam)) return loadFailure_->colour(wParam, lParam);
      if (message_) return message_->colour(wParam, lParam);
      return std::nullopt;
    case WM_DESTROY:
      forgetDesktopNotifications(window);
      closeBrowser();
      PostQuitMessage(0);
      return 0;
    default:
      return std::nullopt;
  }
}

void WebView2View::runTasks() { tasks_.drain(); }

void WebView2View::fitBrowser() {
  if (!controller_) return;
  RECT bounds;
  if (GetClientRect(window_, &bounds)) {
    controller_.get()->lpVtbl->put_Bounds(controller_.get(), bounds);
  }
}

void WebView2View::focusBrowser() {
  if (!autoFocus_) return;
  if (message_ && message_->shown()) {
    message_->focus();
  } else if (loadFailure_ && loadFailure_->shown()) {
    loadFailure_->focus();
  } else if (controller_) {
    controller_.get()->lpVtbl->MoveFocus(controller_.get(), wv::kMoveFocusProgrammatic);
  }
}

void WebView2View::closeBrowser() {
  tasks_.close();
  trust_.documentEnded();
  ++generation_;  // completions still under way find no browser to finish
  remake_.stop();
  // A load that ended waits only for a quiet moment, which the window's end is.
  runAfterLoad();
  releaseBrowser();
  environment_.reset();
  pendingNavigation_.reset();
}

void WebView2View::releaseBrowser() {
  if (countedLive_) liveBrowserCount().fetch_sub(1);
  countedLive_ = false;
  BrowserObjects{controller_.detach(), webView_.detach()}.release();
}

void WebView2View::addScriptToBrowser(const std::wstring& script) {
  if (!webView_) return;
  ++pendingScripts_;
  wv::StartupScriptHandler* done = static_cast<wv::StartupScriptHandler*>(
      wv::StartupScriptHandler::make(wv::kIidAddScriptCompletedHandler,
                                     forCurrentBrowser([](WebView2View& view, HRESULT result,
                                                          LPCWSTR) { view.scriptAdded(result); })));
  const HRESULT started = webView_.get()->lpVtbl->AddScriptToExecuteOnDocumentCreated(
      webView_.get(), script.c_str(), done);
  wv::StartupScriptHandler::drop(done);
  if (FAILED(started)) scriptAdded(started);
}

void WebView2View::scriptAdded(HRESULT result) {
  if (FAILED(result)) {
    core::logf("Start-Skript konnte nicht hinzugefügt werden: %08x", code(result));
  }
  if (pendingScripts_ > 0) --pendingScripts_;
  if (pendingScripts_ == 0 && pendingNavigation_ && webView_) {
    const std::wstring url = std::move(*pendingNavigation_);
    pendingNavigation_.reset();
    webView_.get()->lpVtbl->Navigate(webView_.get(), url.c_str());
  }
}

void WebView2View::navigateTo(std::wstring url) {
  if (!webView_ || pendingScripts_ > 0) {
    pendingNavigation_ = std::move(url);
    return;
  }
  webView_.get()->lpVtbl->Navigate(webView_.get(), url.c_str());
}

HRESULT WebView2View::onMessage(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::optional<std::string> message;  // none: the page posted something that is no text
  std::string source;  // the address of the document that sent it; without one no origin matches
  if (args != nullptr) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(args->lpVtbl->TryGetWebMessageAsString(args, &text)) && text != nullptr) {
      message = wv::takeText(text);
    }
    LPWSTR sourceText = nullptr;
    const HRESULT gotSource = args->lpVtbl->get_Source(args, &sourceText);
    source = wv::takeText(sourceText);
    if (FAILED(gotSource)) source.clear();
  }
  // Frames' messages never come here (the runtime hands a frame's message only to a handler of
  // that frame, and the binding script rejects a frame's call at once), so a message comes
  // from a top document. One of another origin than the document shown is one the document
  // before sent while it was being replaced: its answer would land in the new document, so
  // it is neither run nor answered.
  const std::optional<std::string> origin = rpc::originOf(source);
  if (message && origin != document_.addressOrigin) {
    dispatcher_.refuse("the message comes from a document no longer shown");
    return S_OK;
  }
  if (message) {
    if (std::optional<rpc::Greeting> greeting = rpc::greetingOf(*message)) {
      documentGreeted(*greeting, origin);
      return S_OK;
    }
  }
  // The runtime's response event may come after the document's calls: the document's own
  // greeting decides, and a response that sandboxes it is one more reason to refuse.
  const std::string callerOrigin = document_.sandboxed ? "null" : document_.callerOrigin;
  if (std::optional<std::string> answer = dispatcher_.receive(message, callerOrigin)) {
    eval(std::move(*answer));
  }
  return S_OK;
}

void WebView2View::documentStarted() {
  dispatcher_.documentStarted();
  document_ = ShownDocument{};
  document_.number = trust_.documentStarted();
  if (!webView_) return;
  LPWSTR source = nullptr;
  const HRESULT got = webView_.get()->lpVtbl->get_Source(webView_.get(), &source);
  std::string address = wv::takeText(source);
  if (FAILED(got) || address.empty()) return;
  if (core::Result<std::wstring> wide = core::win::toWide(address)) {
    currentAddress_ = std::move(*wide);
  }
  // The runtime tells a document only by its address; whether the server sandboxed it (an
  // opaque origin) only its response says, which normally came before the document started.
  document_.addressOrigin = rpc::originOf(address);
  document_.address = std::string(withoutFragment(address));
  document_.sandboxed = std::find(sandboxedAddresses_.begin(), sandboxedAddresses_.end(),
                                  document_.address) != sandboxedAddresses_.end();
}

void WebView2View::errorPageStarted() {
  dispatcher_.documentStarted();
  document_ = ShownDocument{};
  document_.number = trust_.documentStarted();
}

void WebView2View::documentGreeted(const rpc::Greeting& greeting,
                                   const std::optional<std::string>& sourceOrigin) {
  // The binding script greets before any page script can post: whatever comes later claiming
  // to be a greeting is the page's own.
  if (document_.greeted) {
    dispatcher_.refuse("the document greeted the host again");
    return;
  }
  document_.greeted = true;
  document_.callerOrigin = rpc::greetedOrigin(greeting.origin, sourceOrigin);
  dispatcher_.documentGreeted(greeting.document);
  const std::string callerOrigin = document_.sandboxed ? "null" : document_.callerOrigin;
  // The keys and other host scripts reach the document through this view: on this thread,
  // only while the document is still the one shown, and named for it, so that a script on its
  // way as the next document starts does nothing there.
  const std::uint64_t number = document_.number;
  const std::string documentId = greeting.document;
  (void)trust_.originReported(number, callerOrigin, [&] {
    return std::make_shared<DocumentView>(
        weak_from_this(), nativeWindow(),
        [self = weak_from_this(), number, documentId](std::string script) {
          const std::shared_ptr<WebView2View> view = self.lock();
          if (view && view->trust_.isShown(number))
            view->eval(rpc::inDocumentScript(documentId, script));
        });
  });
}

void WebView2View::responseReceived(const std::string& address, bool sandboxes) {
  // The latest response for an address decides for a document that starts at it; a document
  // once found sandboxed stays so.
  const auto found = std::find(sandboxedAddresses_.begin(), sandboxedAddresses_.end(), address);
  if (found != sandboxedAddresses_.end()) sandboxedAddresses_.erase(found);
  if (!sandboxes) return;
  sandboxedAddresses_.push_front(address);
  if (sandboxedAddresses_.size() > kSandboxedAddressesKept) sandboxedAddresses_.pop_back();
  if (address == document_.address && !document_.sandboxed) {
    // The runtime does not promise the response before the document: the trust goes now.
    document_.sandboxed = true;
    trust_.documentEnded();
  }
}

void WebView2View::showWindow() {
  windowShown_ = true;
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
  focusBrowser();
}

}  // namespace win

NativeWindow foregroundWindow() {
  // The top-level window through the chain of parents; owners are not followed, so a dialog
  // owned by a window is a window of its own.
  return reinterpret_cast<NativeWindow>(GetAncestor(GetForegroundWindow(), GA_ROOT));
}

std::shared_ptr<BrowserView> createBrowserView(const ViewOptions& options) {
  return win::WebView2View::create(options);
}

}  // namespace browserview
