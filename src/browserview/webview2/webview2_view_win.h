#pragma once
// The browser view on Windows: a window (host_window_win.h) filled by the installed browser
// runtime's view (webview2_loader_win.h). Its operations and messages are in
// webview2_view_win.cpp, the making of its browser in browser_creation_win.cpp, and what it does
// when a process of the browser fails in process_failure_win.cpp (with BrowserRemake,
// webview2_recovery_win.h, making the browser anew after its browser process ended).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browserview/browser_view.h"
#include "browserview/crash_recovery.h"
#include "browserview/document_view.h"
#include "browserview/navigation_policy.h"
#include "browserview/owner_thread.h"
#include "browserview/page_requests.h"
#include "browserview/rpc.h"
#include "browserview/webview2/crash_message_win.h"
#include "browserview/webview2/host_window_win.h"
#include "browserview/webview2/load_failure_message_win.h"
#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_com_win.h"
#include "browserview/webview2/webview2_navigation_com_win.h"
#include "browserview/webview2/webview2_recovery_win.h"
#include "tasks/message_wake_win.h"
#include "tasks/task_queue.h"

namespace browserview::win {

namespace wv = webview2;

// The browser objects of a view, released together on the view's thread.
struct BrowserObjects {
  wv::ICoreWebView2Controller* controller = nullptr;
  wv::ICoreWebView2* webView = nullptr;
  wv::ICoreWebView2Environment* environment = nullptr;
  void release() {
    if (controller != nullptr) {
      controller->lpVtbl->Close(controller);
      controller->lpVtbl->Release(controller);
    }
    if (webView != nullptr) webView->lpVtbl->Release(webView);
    if (environment != nullptr) environment->lpVtbl->Release(environment);
    controller = nullptr;
    webView = nullptr;
    environment = nullptr;
  }
};

// The views of the process whose browser is alive (made, and not known to have ended); any
// thread.
std::atomic<int>& liveBrowserCount();

class WebView2View final : public BrowserView,
                           public WindowClient,
                           private RemakeHost,
                           public std::enable_shared_from_this<WebView2View> {
 public:
  WebView2View(const ViewOptions& options, wv::CreateEnvironmentEntry createEnvironment,
               std::wstring dataFolder)
      : autoFocus_(options.autoFocus),
        debug_(options.debug),
        createEnvironment_(createEnvironment),
        dataFolder_(std::move(dataFolder)),
        programTitle_(options.title) {
    // The runtime's message names only the address that sent it, and a document's calls are
    // placed by its greeting (onMessage).
    dispatcher_.requireGreeting();
  }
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

  // A view held in reserve, and the moment after its next load (../spare_view.h; in
  // spare_view_win.cpp). Owner thread; afterNextLoad any thread.
  void holdInReserve(std::function<bool()> processEnded);
  void afterNextLoad(std::function<void()> then);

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
  // Drops the current controller and browser on this thread (the environment stays: it tells
  // when the browser process has gone).
  void releaseBrowser();
  void showWindow();
  bool windowShown_ = false;  // a window made with shownByNavigate waits for its first navigate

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
  // The runtime's error page replaced the document shown (its address stays the one to load
  // again): nothing is trusted until the next document greets.
  void errorPageStarted();
  // The top document greeted with its id and origin (rpc::greetingOf), first of all its
  // messages: from now on its calls are taken and it is trusted if its origin is the allowed
  // one, and the host's own scripts go to it by that id. A later greeting changes nothing.
  void documentGreeted(const rpc::Greeting& greeting,
                       const std::optional<std::string>& sourceOrigin);
  // A response the browser received for `address` (no fragment), and whether its
  // Content-Security-Policy makes the origin of what it serves opaque.
  void responseReceived(const std::string& address, bool sandboxes);

  // ---- Making the browser, in steps (browser_creation_win.cpp) ----

  // Step 1: an environment, then a controller in the window (steps 2 and 3 follow from their
  // completions, which the runtime sends later through this thread's message queue). `done`
  // gets the outcome and the failure's code once; on `ready` the view has its browser.
  using MadeFunction = std::function<void(Outcome, HRESULT)>;
  void makeBrowser(MadeFunction done);
  // Step 2: the environment is there (or not); ask it for a controller in our window.
  void environmentMade(HRESULT result, wv::ICoreWebView2Environment* environment,
                       const MadeFunction& done);
  // The environment's word that its browser process has gone, where the runtime has it: true
  // when it will come.
  bool watchBrowserExit(wv::ICoreWebView2Environment* environment);
  // Step 3: the controller is there (or not); set the browser up.
  void controllerMade(HRESULT result, wv::ICoreWebView2Controller* controller,
                      const MadeFunction& done);
  // Settings, the handlers of the page's messages, its documents and its processes, size and
  // visibility.
  HRESULT attachBrowser(wv::ICoreWebView2Controller* controller);
  // Makes the browser and waits for it, handling this thread's messages meanwhile. After an
  // update of the runtime the first environment can fail; its documentation asks for one more
  // try with a fresh environment. Then only this view fails (the window goes with it); whoever
  // asked for it decides what that means for the program.
  bool makeFirstBrowser();
  // The runtime entry to make the next browser with: looked for again when no browser of the
  // process is alive.
  void refreshRuntime();

  // ---- Where its pages may go (webview2_navigation_win.cpp) ----

  // The handlers of navigations, new windows, certificate errors, other schemes and finished
  // navigations, and dropped files off.
  HRESULT attachNavigation();
  void navigationStarting(wv::ICoreWebView2NavigationStartingEventArgs* args, bool frame);
  void newWindowRequested(wv::ICoreWebView2NewWindowRequestedEventArgs* args);
  void certificateRefused(wv::ICoreWebView2ServerCertificateErrorDetectedEventArgs* args);
  void externalSchemeLaunching(wv::ICoreWebView2LaunchingExternalUriSchemeEventArgs* args);
  void navigationCompleted(wv::ICoreWebView2NavigationCompletedEventArgs* args);
  // A refusal carried out: the system's handler, or one log line per document.
  void refusedNavigation(const std::string& address, const NavigationDecision& decision);
  // The window's own message in place of the page, and the next attempt after its pause.
  void showLoadFailure(LoadFailure failure, const std::string& address);
  void hideLoadFailure();
  void retryLoad();
  // The program's title, or while a page of another origin is shown its origin and its title.
  void showTitle();

  // ---- Held in reserve, and after a load (spare_view_win.cpp) ----

  // A process of a view held in reserve ended: true when nothing more is to be done about it
  // (the page's process: the view was given up, its window destroyed; the browser process: it
  // will be given up in its turn to make a browser, giveUpInReserve), false when the view was
  // not held or was taken meanwhile.
  bool givenUpInReserve(wv::ProcessFailedKind kind);
  // Asks whether the view is given up: true when it was (its window destroyed). Once only.
  bool giveUpInReserve();
  // The window's navigation completed (or failed); at the next quiet moment (kAfterLoadTimer)
  // the waiters run, or when the window goes first.
  void loadEnded();
  void runAfterLoad();
  // Until the first navigate: asked when a process ends while the view waits.
  std::function<bool()> reserveEnded_;
  // Waiting for the next load's end; those whose load ended, waiting for the quiet moment.
  std::vector<std::function<void()>> afterLoad_;
  std::vector<std::function<void()>> afterLoadDue_;

  // ---- When a process of the browser fails (process_failure_win.cpp) ----

  void processFailed(wv::ProcessFailedKind kind);
  // After a crash (of `what`, for the log): true when the page is to come back, else the
  // message is shown, as it is when it cannot come back at all (`possible` false).
  bool comesBackAfterCrash(bool possible, const char* what, const std::string& address);
  // The current address again, in the browser there is, or in a new one when there is none.
  void reloadPage();
  // What the browser made anew after its browser process ended (remake_) asks of the view: a
  // browser on the runtime joined now; then every start-up script and binding, and the current
  // address (or one asked for meanwhile); when every attempt failed the message offers to try
  // again.
  HWND remakeWindow() const override { return window_; }
  bool remakeRefused() const override { return tasks_.closed(); }
  void makeNextBrowser(MadeFunction done) override;
  void browserRemade() override;
  void remakeGivenUp() override { showMessage(false); }
  // The message in place of the hidden browser, and back.
  void showMessage(bool hanging);
  void hideMessage();
  void chosen(CrashMessage::Choice choice);
  // While the hang message is shown, a script asks the page whether it answers again.
  void probeHang();
  void hangProbeAnswered(unsigned probe, HRESULT result);

  HWND window_ = nullptr;
  const bool autoFocus_;
  const bool debug_;
  wv::CreateEnvironmentEntry createEnvironment_;
  const std::wstring dataFolder_;  // empty: the runtime's default
  wv::ComRef<wv::ICoreWebView2Controller> controller_;
  wv::ComRef<wv::ICoreWebView2> webView_;
  // The environment of the current (or last) browser: it tells when its browser process has
  // gone.
  wv::ComRef<wv::ICoreWebView2Environment> environment_;
  // Owner thread only: the browser made anew after its browser process ended.
  BrowserRemake remake_{*this};
  // The view's browser counts among the live ones of the process.
  bool countedLive_ = false;
  // The pause before the first browser's second attempt is over.
  bool firstRetryPauseOver_ = false;
  // Which probe of a hanging page is the current one.
  unsigned hangProbe_ = 0;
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
  // The current top document (owner thread): its number in trust_, the origin its address
  // (the runtime's Source) gives, its address without the fragment, whether the server served
  // it sandboxed, whether it greeted, and the origin its calls are judged by: its greeting's
  // when that names its address's origin, else "null" (none before its greeting).
  struct ShownDocument {
    std::uint64_t number = 0;
    std::optional<std::string> addressOrigin;
    std::string address;
    bool sandboxed = false;
    bool greeted = false;
    std::string callerOrigin;
  };
  ShownDocument document_;
  // Addresses whose latest response sandboxed them, newest first, a few only: the response of
  // a navigation arrives shortly before its document starts.
  static constexpr std::size_t kSandboxedAddressesKept = 32;
  std::deque<std::string> sandboxedAddresses_;
  DocumentTrust trust_;
  // Owner thread only: the table, the window's navigation under way (its id and its address,
  // for the next step of a redirect), a refusal already logged for this document, the failure
  // that the navigation's end is to show, and the message with its address and attempts.
  NavigationPolicy navigationPolicy_;
  std::string programTitle_;
  struct TopNavigation {
    UINT64 id = 0;
    std::string address;
  };
  TopNavigation topNavigation_;
  bool navigationRefusalLogged_ = false;
  std::optional<LoadFailure> failureOfNavigation_;
  std::string certificateLogged_;  // the window's address whose certificate error is logged
  std::string failureAddress_;
  std::unique_ptr<LoadFailureMessage> loadFailure_;
  std::string failedAddress_;
  int loadAttempt_ = 0;
  PageRequests requests_;  // what its pages may ask (page_permissions_win.cpp)
  // The document (its number) whose refused script dialog is logged: one line per document.
  std::optional<std::uint64_t> dialogRefusalLogged_;
  CrashRecovery recovery_;
  std::unique_ptr<CrashMessage> message_;  // made when first needed
  OwnerThread owner_;
  tasks::TaskQueue tasks_{tasks::messageWake(window_, win::kRunTasks)};
};

}  // namespace browserview::win
