// The browser view on Windows: a top-level window filled by the installed browser runtime's
// view. The runtime is found through its installer's registry entries and its DLL is loaded by
// full path; no loader library is shipped or looked for beside the program.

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
#include "core/log.h"
#include "core/win32_win.h"

namespace browserview {
namespace {

namespace wv = webview2;

// Wakes the window's thread to run the posted tasks.
constexpr UINT kRunTasks = WM_APP + 0x5654;
constexpr wchar_t kWindowClass[] = L"VeskBrowserView";
// The page side of the call protocol posts through this function.
constexpr char kPostExpression[] = "window.chrome.webview.postMessage";
// The runtime's installer registers itself under this client id.
constexpr wchar_t kRuntimeClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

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

std::optional<std::string> registryText(HKEY root, REGSAM view, const wchar_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kRuntimeClientKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS &&
      size >= sizeof(wchar_t)) {
    std::wstring buffer(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) ==
        ERROR_SUCCESS) {
      buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
      text = core::win::fromWide(buffer);
    }
  }
  RegCloseKey(key);
  return text;
}

// What the runtime's installer registered: machine-wide installs (the 32-bit registry view,
// where the installer writes, then the 64-bit one), then the user's own.
std::vector<wv::RuntimeRegistration> runtimeRegistrations() {
  const struct {
    HKEY root;
    REGSAM view;
  } places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
                {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                {HKEY_CURRENT_USER, 0}};
  std::vector<wv::RuntimeRegistration> registrations;
  for (const auto& place : places) {
    std::optional<std::string> location = registryText(place.root, place.view, L"location");
    std::optional<std::string> version = registryText(place.root, place.view, L"pv");
    if (location && version) registrations.push_back({*location, *version});
  }
  return registrations;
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

class WebView2View final : public BrowserView {
 public:
  explicit WebView2View(const ViewOptions& options)
      : autoFocus_(options.autoFocus), ownerThread_(GetCurrentThreadId()) {}

  ~WebView2View() override {
    // The view is normally dropped after its loop ended. A window still open (a view given up
    // during creation) must not reach this object any more, nor end the thread's loop.
    if (window_ != nullptr && IsWindow(window_)) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      if (GetCurrentThreadId() == ownerThread_) DestroyWindow(window_);
    }
  }

  static std::shared_ptr<BrowserView> create(const ViewOptions& options);

  void addStartupScript(std::string script) override {
    const core::Result<std::wstring> wide = core::win::toWide(script);
    if (!wide || !webView_) return;
    StartupScriptHandler* done = static_cast<StartupScriptHandler*>(StartupScriptHandler::make(
        wv::kIidAddScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; }));
    webView_.get()->lpVtbl->AddScriptToExecuteOnDocumentCreated(webView_.get(), wide->c_str(),
                                                                done);
    StartupScriptHandler::drop(done);
  }

  void bind(std::string name, BoundFunction fn) override {
    addStartupScript(rpc::bindingScript(name, kPostExpression));
    dispatcher_.add(std::move(name), std::move(fn));
  }

  void navigate(std::string url) override {
    // An address holding a NUL cannot be handed to the browser; the window stays as it is.
    const core::Result<std::wstring> wide = core::win::toWide(url);
    if (!wide || !webView_) return;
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
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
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
      case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) focusBrowser();
        return std::nullopt;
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

  void closeBrowser() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      tasks_.clear();
    }
    if (controller_) controller_.get()->lpVtbl->Close(controller_.get());
  }

  HRESULT onMessage(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR text = nullptr;
    if (args == nullptr || FAILED(args->lpVtbl->TryGetWebMessageAsString(args, &text)) ||
        text == nullptr) {
      core::logf("invalid RPC message: %v", "the message is not a text");
      return S_OK;
    }
    const std::string message = core::win::fromWide(text);
    CoTaskMemFree(text);
    if (std::optional<std::string> answer = dispatcher_.handle(message, ""))
      eval(std::move(*answer));
    return S_OK;
  }

  bool makeWindow(const ViewOptions& options);
  HRESULT startBrowser(wv::ICoreWebView2Controller* controller, const ViewOptions& options);

  HWND window_ = nullptr;
  const bool autoFocus_;
  const DWORD ownerThread_;
  ComRef<wv::ICoreWebView2Controller> controller_;
  ComRef<wv::ICoreWebView2> webView_;
  rpc::Dispatcher dispatcher_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wakePending_ = false;
  bool closed_ = false;
};

bool WebView2View::makeWindow(const ViewOptions& options) {
  registerWindowClass(&WebView2View::windowProcedure);
  int width = static_cast<int>(options.width);
  int height = static_cast<int>(options.height);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (options.centered) {
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }
  const HWND parent = reinterpret_cast<HWND>(options.parent);
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (parent != nullptr) {
    // Inside a window of the caller: placed at its top left corner, filling it unless sized.
    style = WS_CHILD;
    RECT area = {};
    GetClientRect(parent, &area);
    x = 0;
    y = 0;
    width = options.width != 0 ? width : area.right;
    height = options.height != 0 ? height : area.bottom;
  }
  window_ = CreateWindowExW(0, kWindowClass, titleText(options.title).c_str(), style, x, y, width,
                            height, parent, nullptr, GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) return false;
  if (options.iconId != 0) {
    const HINSTANCE program = GetModuleHandleW(nullptr);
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
  MessageHandler* onMessage = static_cast<MessageHandler*>(MessageHandler::make(
      wv::kIidWebMessageReceivedEventHandler,
      [this](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
        return this->onMessage(args);
      }));
  wv::EventRegistrationToken token{};
  result = webView_.get()->lpVtbl->add_WebMessageReceived(webView_.get(), onMessage, &token);
  MessageHandler::drop(onMessage);
  if (FAILED(result)) return result;
  fitBrowser();
  controller->lpVtbl->put_IsVisible(controller, TRUE);
  return S_OK;
}

std::shared_ptr<BrowserView> WebView2View::create(const ViewOptions& options) {
  const std::optional<std::string> dll = wv::findRuntimeDll(runtimeRegistrations(), fileExists);
  if (!dll) {
    core::logf("Result: %08x", code(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
    return nullptr;
  }
  const core::Result<std::wstring> dllPath = core::win::toWide(*dll);
  if (!dllPath) {
    core::logf("Error calling Webview2Loader: %v", dllPath.error());
    return nullptr;
  }
  // By full path; the runtime's own dependencies come from its folder and the system's.
  const HMODULE runtime = LoadLibraryExW(
      dllPath->c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (runtime == nullptr) {
    core::logf("Error calling Webview2Loader: %v", core::win::errorText(GetLastError()));
    return nullptr;
  }
  const auto createEnvironment = reinterpret_cast<wv::CreateEnvironmentEntry>(
      reinterpret_cast<void*>(GetProcAddress(runtime, wv::kCreateEnvironmentEntryName)));
  if (createEnvironment == nullptr) {
    core::logf("Error calling Webview2Loader: %v", core::win::errorText(GetLastError()));
    return nullptr;
  }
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
    return nullptr;  // the window goes with the view
  }
  if (!pumpUntil([&] { return environmentDone; })) environmentResult = E_ABORT;
  if (FAILED(environmentResult)) {
    core::logf("Creating environment failed with %08x", code(environmentResult));
    ExitProcess(1);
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
      environment.get(), view->window_, controllerHandler);
  ControllerHandler::drop(controllerHandler);
  if (SUCCEEDED(result)) {
    if (!pumpUntil([&] { return controllerDone; })) controllerResult = E_ABORT;
    result = controllerResult;
  }
  if (SUCCEEDED(result)) result = view->startBrowser(controller.get(), options);
  if (FAILED(result)) {
    core::logf("Creating controller failed with %08x", code(result));
    ExitProcess(1);
  }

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
