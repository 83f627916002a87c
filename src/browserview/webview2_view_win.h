#pragma once
// The browser view on Windows: a window (host_window_win.h) filled by the installed browser
// runtime's view (webview2_loader_win.h). Its operations and messages are in
// webview2_view_win.cpp, the making of its browser in webview2_making_win.cpp, and what it does
// when a process of the browser fails in webview2_recovery_win.cpp.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browserview/browser_view.h"
#include "browserview/crash_message_win.h"
#include "browserview/crash_recovery.h"
#include "browserview/document_view.h"
#include "browserview/host_window_win.h"
#include "browserview/owner_thread.h"
#include "browserview/rpc.h"
#include "browserview/webview2_com_helpers_win.h"
#include "browserview/webview2_com_win.h"
#include "tasks/message_wake_win.h"
#include "tasks/task_queue.h"

namespace browserview::win {

namespace wv = webview2;

// The browser objects of a view, released together on the view's thread.
struct BrowserObjects {
  wv::ICoreWebView2Controller* controller = nullptr;
  wv::ICoreWebView2* webView = nullptr;
  void release() {
    if (controller != nullptr) {
      controller->lpVtbl->Close(controller);
      controller->lpVtbl->Release(controller);
    }
    if (webView != nullptr) webView->lpVtbl->Release(webView);
    controller = nullptr;
    webView = nullptr;
  }
};

// How making a browser ended.
enum class Outcome { ready, failed, notStarted };

class WebView2View final : public BrowserView,
                           public WindowClient,
                           public std::enable_shared_from_this<WebView2View> {
 public:
  WebView2View(const ViewOptions& options, wv::CreateEnvironmentEntry createEnvironment,
               std::wstring dataFolder)
      : autoFocus_(options.autoFocus),
        debug_(options.debug),
        createEnvironment_(createEnvironment),
        dataFolder_(std::move(dataFolder)) {}
  ~WebView2View() override;

  // The runtime, the window, the browser in it, then the window shown; null (with the log line
  // that says why) when one of them cannot be had.
  static std::shared_ptr<BrowserView> create(const ViewOptions& options);

  void addStartupScript(std::string script) override;
  void bind(std::string name, BoundFunction fn) override;
  void navigate(std::string url) override;
  void run() override;
  void post(std::function<void()> task) override;
  void eval(std::string script) override;
  void setTitle(std::string title) override;
  NativeWindow nativeWindow() const override { return reinterpret_cast<NativeWindow>(window_); }
  void restrictCallsToOrigin(std::string origin) override;
  std::shared_ptr<BrowserView> trustedDocument() override { return trust_.current(); }

 private:
  // ---- The window's messages (webview2_view_win.cpp) ----

  std::optional<LRESULT> handleMessage(HWND window, UINT message, WPARAM wParam,
                                       LPARAM lParam) override;
  void runTasks();
  void fitBrowser();
  // Into the browser, or to the message while it is shown.
  void focusBrowser();
  // The window is going: close the browser and release its objects here, on the view's thread.
  void closeBrowser();
  // Drops the current controller and browser on this thread.
  void releaseBrowser() { BrowserObjects{controller_.detach(), webView_.detach()}.release(); }
  void showWindow();

  // ---- Start-up scripts, navigation, page messages (webview2_view_win.cpp) ----

  // A script is certain to run only in documents whose navigation starts after its addition
  // has completed, so navigations wait for the additions (see navigateTo).
  void addScriptToBrowser(const std::wstring& script);
  void scriptAdded(HRESULT result);
  // Without a browser (while one is made anew) the address waits for it, like an address
  // asked for while start-up scripts are still being added; a later address replaces it.
  void navigateTo(std::wstring url);
  HRESULT onMessage(wv::ICoreWebView2WebMessageReceivedEventArgs* args);
  // A new top document: its messages get a log limit of their own, and its address is the
  // one to load again should its process end.
  void documentStarted();

  // ---- Making the browser, in steps (webview2_making_win.cpp) ----

  // Step 1: an environment, then a controller in the window (steps 2 and 3 follow from their
  // completions, which the runtime sends later through this thread's message queue). `done`
  // gets the outcome once; on `ready` the view has its browser.
  void makeBrowser(std::function<void(Outcome)> done);
  // Step 2: the environment is there (or not); ask it for a controller in our window.
  void environmentMade(HRESULT result, wv::ICoreWebView2Environment* environment,
                       const std::function<void(Outcome)>& done);
  // Step 3: the controller is there (or not); set the browser up.
  void controllerMade(HRESULT result, wv::ICoreWebView2Controller* controller,
                      const std::function<void(Outcome)>& done);
  // Settings, the handlers of the page's messages, its documents and its processes, size and
  // visibility.
  HRESULT attachBrowser(wv::ICoreWebView2Controller* controller);
  // Makes the browser and waits for it, handling this thread's messages meanwhile. After an
  // update of the runtime the first environment can fail; its documentation asks for one more
  // try with a fresh environment. Then only this view fails (the window goes with it); whoever
  // asked for it decides what that means for the program.
  bool makeFirstBrowser();

  // ---- When a process of the browser fails (webview2_recovery_win.cpp) ----

  void processFailed(int kind);
  // After a crash (of `what`, for the log): true when the page is to come back, else the
  // message is shown, as it is when it cannot come back at all (`possible` false).
  bool comesBackAfterCrash(bool possible, const char* what, const std::string& address);
  // The current address again, in the browser there is, or in a new one when there is none.
  void reloadPage();
  // A new browser in the same window, with every start-up script and binding, then the
  // current address (or one asked for meanwhile). Tried once more with a fresh environment, as
  // at the start; when that fails too the message offers to try again.
  void remakeBrowser(int attempt = 0);
  void browserRemade();
  // The message in place of the hidden browser, and back.
  void showMessage(bool hanging);
  void hideMessage();
  void chosen(CrashMessage::Choice choice);

  HWND window_ = nullptr;
  const bool autoFocus_;
  const bool debug_;
  const wv::CreateEnvironmentEntry createEnvironment_;
  const std::wstring dataFolder_;  // empty: the runtime's default
  wv::ComRef<wv::ICoreWebView2Controller> controller_;
  wv::ComRef<wv::ICoreWebView2> webView_;
  rpc::Dispatcher dispatcher_;
  // Owner thread only: every start-up script in the order added; the additions to the current
  // browser not yet completed, and the navigation that waits for them (or for a browser).
  std::vector<std::wstring> startupScripts_;
  int pendingScripts_ = 0;
  std::optional<std::wstring> pendingNavigation_;
  // Owner thread only: which browser of the view this is (completions and reports of an
  // earlier one are dropped), whether the controller is being asked for (for the log line of
  // an abandoned attempt), the current top document's address, and the crash handling.
  unsigned generation_ = 0;
  // A completion handler's body that runs only while the browser it was asked of is still the
  // current one; a completion for an earlier browser, or after the view is gone, is dropped.
  template <class Body>
  auto forCurrentBrowser(Body body) {
    return [self = weak_from_this(), generation = generation_, body](auto... args) -> HRESULT {
      std::shared_ptr<WebView2View> view = self.lock();
      if (view && view->generation_ == generation) body(*view, args...);
      return S_OK;
    };
  }
  bool makingController_ = false;
  std::wstring currentAddress_;
  // The current top document: its origin as its address (the runtime's Source) gives it, and
  // whether it is one the keys and the host's own scripts may go to.
  std::optional<std::string> documentOrigin_;
  DocumentTrust trust_;
  CrashRecovery recovery_;
  std::unique_ptr<CrashMessage> message_;  // made when first needed
  OwnerThread owner_;
  tasks::TaskQueue tasks_{tasks::messageWake(window_, win::kRunTasks)};
};

}  // namespace browserview::win
