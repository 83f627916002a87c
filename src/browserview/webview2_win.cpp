// The browser view on Windows: a top-level window filled by the installed browser runtime's
// view. The runtime is found through its installers' registry entries and its DLL is loaded by
// full path, once per process; no loader library is shipped or looked for beside the program.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browserview/browser_view.h"
#include "browserview/rpc.h"
#include "browserview/title.h"
#include "browserview/webview2_com_win.h"
#include "browserview/webview2_runtime.h"
#include "browserview/window_placement.h"
#include "core/log.h"
#include "core/win32_win.h"

namespace browserview {
namespace {

namespace wv = webview2;

// Private messages of the window class: below 0xC000, where registered messages begin.
// Wakes the window's thread to run the posted tasks.
constexpr UINT kRunTasks = WM_APP + 0x56;
// Releases the browser objects (lParam: a BrowserObjects) of a view dropped on another thread.
constexpr UINT kReleaseBrowser = WM_APP + 0x57;
static_assert(kRunTasks >= WM_APP && kReleaseBrowser < 0xC000);
constexpr wchar_t kWindowClass[] = L"VeskBrowserView";
// The page side of the call protocol posts through this function.
constexpr char kPostExpression[] = "window.chrome.webview.postMessage";

// A failed call as the unsigned code the log lines show.
std::uint32_t code(HRESULT result) { return static_cast<std::uint32_t>(result); }

// Owns one reference to a runtime object.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* p) : p_(p) {}  // adopts the reference
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }
  void reset() {
    if (p_ != nullptr) p_->lpVtbl->Release(p_);
    p_ = nullptr;
  }
  // Takes a new reference to p.
  void share(T* p) {
    if (p != nullptr) p->lpVtbl->AddRef(p);
    reset();
    p_ = p;
  }
  T** out() {
    reset();
    return &p_;
  }
  // Gives up the reference without releasing it.
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A completion or event handler made from a C++ function.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;
  Handler(const GUID& iid, Function fn) : iid_(iid), fn_(std::move(fn)) { this->lpVtbl = &kVtbl; }
  // The runtime holds its own references; the caller gives up the creator's one when done.
  static Interface* make(const GUID& iid, Function fn) { return new Handler(iid, std::move(fn)); }
  static void drop(Interface* handler) { handler->lpVtbl->Release(handler); }

 private:
  static Handler* self(Interface* p) { return static_cast<Handler*>(p); }
  static HRESULT STDMETHODCALLTYPE queryInterface(Interface* p, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, wv::kIidUnknown) || IsEqualGUID(iid, self(p)->iid_)) {
      addRef(p);
      *out = p;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE addRef(Interface* p) { return ++self(p)->references_; }
  static ULONG STDMETHODCALLTYPE release(Interface* p) {
    const ULONG left = --self(p)->references_;
    if (left == 0) delete self(p);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Interface* p, Args... args) {
    return self(p)->fn_(args...);
  }

  static constexpr wv::HandlerVtbl<Interface, Args...> kVtbl = {&queryInterface, &addRef, &release,
                                                                &invoke};
  const GUID iid_;
  Function fn_;
  std::atomic<ULONG> references_{1};
};

using EnvironmentHandler = Handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, wv::ICoreWebView2Environment*>;
using ControllerHandler = Handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  HRESULT, wv::ICoreWebView2Controller*>;
using MessageHandler = Handler<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::ICoreWebView2*,
                               wv::ICoreWebView2WebMessageReceivedEventArgs*>;
using ContentLoadingHandler =
    Handler<wv::ICoreWebView2ContentLoadingEventHandler, wv::ICoreWebView2*,
            wv::ICoreWebView2ContentLoadingEventArgs*>;
using ScriptHandler = Handler<wv::ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using StartupScriptHandler =
    Handler<wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;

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

// One text value of an open key; nullopt when it is missing or no text. Bounded: a registration
// is a short folder name or version.
std::optional<std::string> registryText(HKEY key, const wchar_t* value) {
  std::optional<std::string> text;
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS &&
      size >= sizeof(wchar_t) && size <= 64 * 1024) {
    std::wstring buffer(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) ==
        ERROR_SUCCESS) {
      buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
      text = core::win::fromWide(buffer);
    }
  }
  return text;
}

// What a channel's installer registered: machine-wide installs (the 32-bit registry view,
// where the installer writes, then the 64-bit one), then the user's own. A registration
// without "location" is looked for in the channel's standard folder.
std::vector<wv::RuntimeRegistration> runtimeRegistrations(const wv::Channel& channel) {
  const struct {
    HKEY root;
    REGSAM view;
  } places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
                {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                {HKEY_CURRENT_USER, 0}};
  std::vector<wv::RuntimeRegistration> registrations;
  for (const auto& place : places) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(place.root, channel.clientKey, 0, KEY_QUERY_VALUE | place.view, &key) !=
        ERROR_SUCCESS) {
      continue;
    }
    std::optional<std::string> location = registryText(key, L"location");
    std::optional<std::string> version = registryText(key, L"pv");
    RegCloseKey(key);
    if (version) {
      registrations.push_back({location.value_or(""), *version, place.root == HKEY_CURRENT_USER});
    }
  }
  return registrations;
}

// An absolute folder from the environment, or empty.
std::string environmentFolder(const wchar_t* name) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  const std::wstring folder(buffer, length);
  const bool drive = folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\';
  const bool unc = folder.size() >= 3 && folder[0] == L'\\' && folder[1] == L'\\';
  return drive || unc ? core::win::fromWide(folder) : std::string();
}

bool fileExists(const std::string& path) {
  const core::Result<std::wstring> wide = core::win::toWide(path);
  if (!wide) return false;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring titleText(const std::string& title) {
  core::Result<std::wstring> wide = core::win::toWide(windowTitle(title));
  return wide ? std::move(*wide) : std::wstring();
}

void registerWindowClass(WNDPROC procedure) {
  static std::once_flag once;
  std::call_once(once, [procedure] {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
  });
}

// The runtime's entry point, loaded on the first view and kept for the process: every later
// view (session windows) uses the same runtime as the browser process already running, also
// after an update has installed a newer one beside it. A failed attempt is tried again by the
// next view.
std::mutex runtimeMutex;
wv::CreateEnvironmentEntry loadedRuntime = nullptr;

wv::CreateEnvironmentEntry loadRuntime() {
  std::lock_guard<std::mutex> lock(runtimeMutex);
  if (loadedRuntime != nullptr) return loadedRuntime;
  const wv::InstallRoots roots = {environmentFolder(L"ProgramFiles(x86)"),
                                  environmentFolder(L"LOCALAPPDATA")};
  const std::optional<wv::FoundRuntime> found =
      wv::findRuntimeDll(runtimeRegistrations, roots, fileExists);
  if (!found) {
    core::logf("Result: %08x", code(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
    return nullptr;
  }
  const core::Result<std::wstring> dllPath = core::win::toWide(found->dll);
  if (!dllPath) {
    core::logf("Error calling Webview2Loader: %v", dllPath.error());
    return nullptr;
  }
  // The runtime loads further DLLs of its own folder while it runs; the process searches only
  // the system folder and the folders added here (never the program's own folder).
  const std::wstring folder = dllPath->substr(0, dllPath->find_last_of(L'\\'));
  const DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(folder.c_str());
  const HMODULE runtime =
      LoadLibraryExW(dllPath->c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                         LOAD_LIBRARY_SEARCH_USER_DIRS);
  if (runtime == nullptr) {
    const DWORD error = GetLastError();
    if (cookie != nullptr) RemoveDllDirectory(cookie);
    core::logf("Error calling Webview2Loader: %v", core::win::errorText(error));
    return nullptr;
  }
  const auto entry = reinterpret_cast<wv::CreateEnvironmentEntry>(
      reinterpret_cast<void*>(GetProcAddress(runtime, wv::kCreateEnvironmentEntryName)));
  if (entry == nullptr) {
    const DWORD error = GetLastError();
    FreeLibrary(runtime);
    if (cookie != nullptr) RemoveDllDirectory(cookie);
    core::logf("Error calling Webview2Loader: %v", core::win::errorText(error));
    return nullptr;
  }
  core::logf("Browser-Laufzeit %s, Version %s (%s)", found->dll, found->version, found->channel);
  loadedRuntime = entry;
  return loadedRuntime;
}

ScreenRect screenRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The work area of the monitor a window is on.
ScreenRect workAreaOf(HMONITOR monitor) {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return {};
  return screenRect(info.rcWork);
}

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

class WebView2View final : public BrowserView, public std::enable_shared_from_this<WebView2View> {
 public:
  explicit WebView2View(const ViewOptions& options)
      : autoFocus_(options.autoFocus), ownerThread_(GetCurrentThreadId()) {}

  ~WebView2View() override {
    // The view is normally dropped after its loop ended, and its browser objects went with the
    // window. A window still open (a view given up during creation, or dropped without its loop
    // having run) must not reach this object any more, nor end the thread's loop.
    const bool open = window_ != nullptr && IsWindow(window_);
    if (open) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    if (GetCurrentThreadId() == ownerThread_) {
      BrowserObjects{controller_.detach(), webView_.detach()}.release();
      if (open) DestroyWindow(window_);
      return;
    }
    // The runtime's objects belong to the view's thread: hand them to it. When that thread
    // has no window any more they are left alone rather than released on the wrong thread.
    if (!controller_ && !webView_) return;
    auto* objects = new BrowserObjects{controller_.detach(), webView_.detach()};
    if (!open || !PostMessageW(window_, kReleaseBrowser, 0, reinterpret_cast<LPARAM>(objects))) {
      delete objects;  // the references themselves stay unreleased
    }
  }

  static std::shared_ptr<BrowserView> create(const ViewOptions& options);

  void addStartupScript(std::string script) override {
    const core::Result<std::wstring> wide = core::win::toWide(script);
    if (!wide || !webView_) return;
    // A script is certain to run only in documents whose navigation starts after its addition
    // has completed, so navigations wait for the additions (see navigate).
    ++pendingScripts_;
    std::weak_ptr<WebView2View> self = weak_from_this();
    StartupScriptHandler* done = static_cast<StartupScriptHandler*>(StartupScriptHandler::make(
        wv::kIidAddScriptCompletedHandler, [self](HRESULT result, LPCWSTR) {
          if (std::shared_ptr<WebView2View> view = self.lock()) view->scriptAdded(result);
          return S_OK;
        }));
    const HRESULT started = webView_.get()->lpVtbl->AddScriptToExecuteOnDocumentCreated(
        webView_.get(), wide->c_str(), done);
    StartupScriptHandler::drop(done);
    if (FAILED(started)) scriptAdded(started);
  }

  void bind(std::string name, BoundFunction fn) override {
    addStartupScript(rpc::bindingScript(name, kPostExpression));
    dispatcher_.add(std::move(name), std::move(fn));
  }

  void navigate(std::string url) override {
    // An address holding a NUL cannot be handed to the browser; the window stays as it is.
    core::Result<std::wstring> wide = core::win::toWide(url);
    if (!wide || !webView_) return;
    if (pendingScripts_ > 0) {
      // Started when the last addition completes, from the loop; a later address replaces it.
      pendingNavigation_ = std::move(*wide);
      return;
    }
    webView_.get()->lpVtbl->Navigate(webView_.get(), wide->c_str());
  }

  void run() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    tasks_.push_back(std::move(task));
    // One wake-up for a batch: the queue is drained completely each time. A wake-up that could
    // not be queued (a full message queue) is tried again with the next task.
    if (!wakePending_) wakePending_ = PostMessageW(window_, kRunTasks, 0, 0) != FALSE;
  }

  void eval(std::string script) override {
    const core::Result<std::wstring> wide = core::win::toWide(script);
    if (!wide || !webView_) return;
    ScriptHandler* done = static_cast<ScriptHandler*>(ScriptHandler::make(
        wv::kIidExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; }));
    webView_.get()->lpVtbl->ExecuteScript(webView_.get(), wide->c_str(), done);
    ScriptHandler::drop(done);
  }

  void setTitle(std::string title) override {
    if (window_ != nullptr) SetWindowTextW(window_, titleText(title).c_str());
  }

  NativeWindow nativeWindow() const override { return reinterpret_cast<NativeWindow>(window_); }

  void restrictCallsToOrigin(std::string origin) override {
    dispatcher_.restrictToOrigin(std::move(origin));
  }

 private:
  enum class Outcome { ready, failed, notStarted };

  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (message == kReleaseBrowser) {
      // Sent by a view dropped on another thread; the view itself is gone.
      auto* objects = reinterpret_cast<BrowserObjects*>(lParam);
      objects->release();
      delete objects;
      DestroyWindow(window);
      return 0;
    }
    auto* view = reinterpret_cast<WebView2View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (view != nullptr) {
      if (std::optional<LRESULT> handled = view->handle(window, message, wParam, lParam)) {
        return *handled;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  std::optional<LRESULT> handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case kRunTasks:
        runTasks();
        return 0;
      case WM_SIZE:
        fitBrowser();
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
      case WM_DESTROY:
        closeBrowser();
        PostQuitMessage(0);
        return 0;
      default:
        return std::nullopt;
    }
  }

  void runTasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(tasks_);
      wakePending_ = false;
    }
    for (std::function<void()>& task : batch) task();
  }

  void fitBrowser() {
    if (!controller_) return;
    RECT bounds;
    if (GetClientRect(window_, &bounds)) {
      controller_.get()->lpVtbl->put_Bounds(controller_.get(), bounds);
    }
  }

  void focusBrowser() {
    if (autoFocus_ && controller_) {
      controller_.get()->lpVtbl->MoveFocus(controller_.get(), wv::kMoveFocusProgrammatic);
    }
  }

  // The window is going: close the browser and release its objects here, on the view's thread.
  void closeBrowser() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      tasks_.clear();
    }
    BrowserObjects{controller_.detach(), webView_.detach()}.release();
    pendingNavigation_.reset();
  }

  void scriptAdded(HRESULT result) {
    if (FAILED(result)) core::logf("Adding start-up script failed with %08x", code(result));
    if (pendingScripts_ > 0) --pendingScripts_;
    if (pendingScripts_ == 0 && pendingNavigation_ && webView_) {
      const std::wstring url = std::move(*pendingNavigation_);
      pendingNavigation_.reset();
      webView_.get()->lpVtbl->Navigate(webView_.get(), url.c_str());
    }
  }

  HRESULT onMessage(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR text = nullptr;
    if (args == nullptr || FAILED(args->lpVtbl->TryGetWebMessageAsString(args, &text)) ||
        text == nullptr) {
      dispatcher_.logOncePerDocument("invalid RPC message: the message is not a text");
      return S_OK;
    }
    const std::string message = core::win::fromWide(text);
    CoTaskMemFree(text);
    // The address of the document that sent it; without one no origin matches.
    std::string source;
    LPWSTR sourceText = nullptr;
    if (SUCCEEDED(args->lpVtbl->get_Source(args, &sourceText)) && sourceText != nullptr) {
      source = core::win::fromWide(sourceText);
    }
    if (sourceText != nullptr) CoTaskMemFree(sourceText);
    if (std::optional<std::string> answer = dispatcher_.handle(message, source)) {
      eval(std::move(*answer));
    }
    return S_OK;
  }

  bool makeWindow(const ViewOptions& options);
  Outcome makeBrowser(wv::CreateEnvironmentEntry createEnvironment, const std::wstring& dataFolder,
                      const ViewOptions& options);
  HRESULT startBrowser(wv::ICoreWebView2Controller* controller, const ViewOptions& options);

  HWND window_ = nullptr;
  const bool autoFocus_;
  const DWORD ownerThread_;
  ComRef<wv::ICoreWebView2Controller> controller_;
  ComRef<wv::ICoreWebView2> webView_;
  rpc::Dispatcher dispatcher_;
  // Owner thread only: start-up script additions not yet completed, and the navigation that
  // waits for them.
  int pendingScripts_ = 0;
  std::optional<std::wstring> pendingNavigation_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wakePending_ = false;
  bool closed_ = false;
};

bool WebView2View::makeWindow(const ViewOptions& options) {
  registerWindowClass(&WebView2View::windowProcedure);
  const HWND parent = reinterpret_cast<HWND>(options.parent);
  const HINSTANCE program = GetModuleHandleW(nullptr);
  if (parent != nullptr) {
    // Inside a window of the caller: placed at its top left corner, filling it unless sized.
    RECT area = {};
    GetClientRect(parent, &area);
    const int width = options.width != 0 ? static_cast<int>(options.width) : area.right;
    const int height = options.height != 0 ? static_cast<int>(options.height) : area.bottom;
    window_ = CreateWindowExW(0, kWindowClass, titleText(options.title).c_str(), WS_CHILD, 0, 0,
                              width, height, parent, nullptr, program, this);
  } else {
    // The sizes are those of a 96-dpi screen; the window's monitor decides the scale. A
    // centred window goes to the primary monitor, so it starts there to take that one's scale.
    const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    const ScreenRect primaryArea = workAreaOf(primary);
    const int x = options.centered ? primaryArea.left : CW_USEDEFAULT;
    const int y = options.centered ? primaryArea.top : CW_USEDEFAULT;
    window_ = CreateWindowExW(0, kWindowClass, titleText(options.title).c_str(),
                              WS_OVERLAPPEDWINDOW, x, y, static_cast<int>(options.width),
                              static_cast<int>(options.height), nullptr, nullptr, program, this);
    if (window_ != nullptr) {
      const ScreenRect work = workAreaOf(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY));
      ScreenRect place = placeWindow(options.width, options.height, GetDpiForWindow(window_), work,
                                     options.centered);
      RECT system = {};
      if (!options.centered && GetWindowRect(window_, &system)) {
        // Where the system put it, with the scaled size, kept on the monitor.
        place = keepInside(
            {system.left, system.top, system.left + place.width(), system.top + place.height()},
            work);
      }
      SetWindowPos(window_, nullptr, place.left, place.top, place.width(), place.height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  if (window_ == nullptr) return false;
  if (options.iconId != 0) {
    const auto icon = [&](int sizeX, int sizeY) {
      // Shared icons belong to the system; nothing to free.
      return reinterpret_cast<LPARAM>(LoadImageW(program, MAKEINTRESOURCEW(options.iconId),
                                                 IMAGE_ICON, GetSystemMetrics(sizeX),
                                                 GetSystemMetrics(sizeY), LR_SHARED));
    };
    SendMessageW(window_, WM_SETICON, ICON_BIG, icon(SM_CXICON, SM_CYICON));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, icon(SM_CXSMICON, SM_CYSMICON));
  }
  return true;
}

HRESULT WebView2View::startBrowser(wv::ICoreWebView2Controller* controller,
                                   const ViewOptions& options) {
  controller_.share(controller);
  HRESULT result = controller->lpVtbl->get_CoreWebView2(controller, webView_.out());
  if (FAILED(result)) return result;
  if (!webView_) return E_POINTER;
  ComRef<wv::ICoreWebView2Settings> settings;
  result = webView_.get()->lpVtbl->get_Settings(webView_.get(), settings.out());
  if (FAILED(result)) return result;
  if (settings) {
    const BOOL debug = options.debug ? TRUE : FALSE;
    settings.get()->lpVtbl->put_AreDevToolsEnabled(settings.get(), debug);
    settings.get()->lpVtbl->put_AreDefaultContextMenusEnabled(settings.get(), debug);
  }
  // The runtime keeps the handlers as long as the browser; they reach the view only while it
  // lives.
  std::weak_ptr<WebView2View> self = weak_from_this();
  MessageHandler* onMessage = static_cast<MessageHandler*>(MessageHandler::make(
      wv::kIidWebMessageReceivedEventHandler,
      [self](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (std::shared_ptr<WebView2View> view = self.lock()) return view->onMessage(args);
        return S_OK;
      }));
  wv::EventRegistrationToken token{};
  result = webView_.get()->lpVtbl->add_WebMessageReceived(webView_.get(), onMessage, &token);
  MessageHandler::drop(onMessage);
  if (FAILED(result)) return result;
  // A new top document: its messages get a log limit of their own.
  ContentLoadingHandler* onLoading =
      static_cast<ContentLoadingHandler*>(ContentLoadingHandler::make(
          wv::kIidContentLoadingEventHandler,
          [self](wv::ICoreWebView2*, wv::ICoreWebView2ContentLoadingEventArgs*) {
            if (std::shared_ptr<WebView2View> view = self.lock())
              view->dispatcher_.documentStarted();
            return S_OK;
          }));
  result = webView_.get()->lpVtbl->add_ContentLoading(webView_.get(), onLoading, &token);
  ContentLoadingHandler::drop(onLoading);
  if (FAILED(result)) return result;
  fitBrowser();
  controller->lpVtbl->put_IsVisible(controller, TRUE);
  return S_OK;
}

WebView2View::Outcome WebView2View::makeBrowser(wv::CreateEnvironmentEntry createEnvironment,
                                                const std::wstring& dataFolder,
                                                const ViewOptions& options) {
  // Environment: the runtime answers on this thread through its message queue.
  bool environmentDone = false;
  HRESULT environmentResult = E_FAIL;
  ComRef<wv::ICoreWebView2Environment> environment;
  wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentHandler =
      EnvironmentHandler::make(wv::kIidCreateEnvironmentCompletedHandler,
                               [&](HRESULT result, wv::ICoreWebView2Environment* created) {
                                 environmentResult =
                                     SUCCEEDED(result) && created == nullptr ? E_POINTER : result;
                                 environment.share(created);
                                 environmentDone = true;
                                 return S_OK;
                               });
  const HRESULT started = createEnvironment(true, wv::kRuntimeTypeInstalled,
                                            dataFolder.empty() ? nullptr : dataFolder.c_str(),
                                            nullptr, environmentHandler);
  EnvironmentHandler::drop(environmentHandler);
  if (FAILED(started)) {
    core::logf("Result: %08x", code(started));
    return Outcome::notStarted;
  }
  if (!pumpUntil([&] { return environmentDone; })) environmentResult = E_ABORT;
  if (FAILED(environmentResult)) {
    core::logf("Creating environment failed with %08x", code(environmentResult));
    return Outcome::failed;
  }

  bool controllerDone = false;
  HRESULT controllerResult = E_FAIL;
  ComRef<wv::ICoreWebView2Controller> controller;
  wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controllerHandler =
      ControllerHandler::make(wv::kIidCreateControllerCompletedHandler,
                              [&](HRESULT result, wv::ICoreWebView2Controller* created) {
                                controllerResult =
                                    SUCCEEDED(result) && created == nullptr ? E_POINTER : result;
                                controller.share(created);
                                controllerDone = true;
                                return S_OK;
                              });
  HRESULT result = environment.get()->lpVtbl->CreateCoreWebView2Controller(
      environment.get(), window_, controllerHandler);
  ControllerHandler::drop(controllerHandler);
  if (SUCCEEDED(result)) {
    if (!pumpUntil([&] { return controllerDone; })) controllerResult = E_ABORT;
    result = controllerResult;
  }
  if (SUCCEEDED(result)) result = startBrowser(controller.get(), options);
  if (FAILED(result)) {
    core::logf("Creating controller failed with %08x", code(result));
    BrowserObjects{controller_.detach(), webView_.detach()}.release();
    return Outcome::failed;
  }
  return Outcome::ready;
}

std::shared_ptr<BrowserView> WebView2View::create(const ViewOptions& options) {
  const wv::CreateEnvironmentEntry createEnvironment = loadRuntime();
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

  auto view = std::make_shared<WebView2View>(options);
  if (!view->makeWindow(options)) {
    core::logf("Creating window failed with %08x", code(HRESULT_FROM_WIN32(GetLastError())));
    return nullptr;
  }
  // After an update of the runtime the first environment can fail; its documentation asks for
  // one more try with a fresh environment. Then only this view fails (the window goes with it);
  // whoever asked for it decides what that means for the program.
  Outcome outcome = view->makeBrowser(createEnvironment, dataFolder, options);
  if (outcome == Outcome::failed)
    outcome = view->makeBrowser(createEnvironment, dataFolder, options);
  if (outcome != Outcome::ready) return nullptr;

  ShowWindow(view->window_, SW_SHOW);
  UpdateWindow(view->window_);
  SetForegroundWindow(view->window_);
  view->focusBrowser();
  return view;
}

}  // namespace

NativeWindow foregroundWindow() {
  // The top-level window through the chain of parents; owners are not followed, so a dialog
  // owned by a window is a window of its own.
  return reinterpret_cast<NativeWindow>(GetAncestor(GetForegroundWindow(), GA_ROOT));
}

std::shared_ptr<BrowserView> createBrowserView(const ViewOptions& options) {
  return WebView2View::create(options);
}

}  // namespace browserview
