// A stand-in for the browser runtime's DLL, for the host's tests: it is installed and registered
// the way the real runtime is, implements the few interfaces the host calls, records what the
// host asks of it, and lets a test play the page (send messages) through exported functions.
// It is as strict as the runtime's documentation: creations, script additions, evaluations and
// document starts complete later through the calling thread's message queue; a navigation runs
// only the start-up scripts whose addition had completed when it started; every page message
// carries the address of the document that sent it. A test can make a process of the browser
// fail (standinFailProcess): the runtime then reports it later, as the real one does, and after
// the browser process has ended every call of the views it served is refused.
//
// VESK_STANDIN_FAIL picks a failure: "start" (the entry point refuses), "environment" or
// "controller" (the completion reports an error), each with an optional ":n" (only the first n
// times).

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browserview/webview2_com_win.h"

namespace wv = browserview::webview2;

namespace {

constexpr HRESULT kEnvironmentFailure = static_cast<HRESULT>(0x8000FFFFL);
constexpr HRESULT kControllerFailure = static_cast<HRESULT>(0x80070057L);
constexpr HRESULT kStartFailure = static_cast<HRESULT>(0x80070005L);

std::mutex eventsMutex;
std::vector<std::wstring> events;

// With VESK_STANDIN_RECORD naming a file, each event is also appended there as a UTF-8 line,
// for tests that watch another process.
void appendToRecordFile(const std::wstring& event) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"VESK_STANDIN_RECORD", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::wstring line = event + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
}

void record(std::wstring event) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  appendToRecordFile(event);
  events.push_back(std::move(event));
}

std::wstring failureMode() {
  wchar_t buffer[64] = {};
  const DWORD length = GetEnvironmentVariableW(L"VESK_STANDIN_FAIL", buffer, 64);
  return length > 0 && length < 64 ? std::wstring(buffer, length) : std::wstring();
}

// Completions and events run later from the caller's message loop, as the real runtime's do:
// each is a message posted to a message-only window of the calling thread, so they arrive in
// order with the thread's other posted messages and never inside the call that caused them.
constexpr UINT kRunLater = WM_APP + 1;
std::mutex laterMutex;
std::map<UINT_PTR, std::function<void()>> later;
UINT_PTR nextLater = 1;

LRESULT CALLBACK laterProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kRunLater) return DefWindowProcW(window, message, wParam, lParam);
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(laterMutex);
    const auto found = later.find(wParam);
    if (found == later.end()) return 0;
    task = std::move(found->second);
    later.erase(found);
  }
  if (task) task();
  return 0;
}

HWND laterWindow() {
  thread_local HWND window = nullptr;
  if (window != nullptr && IsWindow(window)) return window;
  static const ATOM windowClass = [] {
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &laterProcedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"VeskStandinLater";
    return RegisterClassExW(&c);
  }();
  window = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(windowClass)), L"", 0,
                           0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  return window;
}

// Runs the task later on the thread of `window` (a laterWindow()).
void scheduleOn(HWND window, std::function<void()> task) {
  UINT_PTR id = 0;
  {
    std::lock_guard<std::mutex> lock(laterMutex);
    id = nextLater++;
    later[id] = std::move(task);
  }
  PostMessageW(window, kRunLater, id, 0);
}

void schedule(std::function<void()> task) { scheduleOn(laterWindow(), std::move(task)); }

// What a call of a view whose browser process has ended gets (the view is closed).
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

HRESULT refuse(const wchar_t* what) {
  record(std::wstring(L"refused ") + what);
  return kClosed;
}

// VESK_STANDIN_FAIL: "start", "environment" or "controller" fail every time; with ":n"
// appended ("controller:1") only the first n times in this process.
std::mutex failMutex;
std::map<std::wstring, int> failuresSoFar;

bool failsNow(const std::wstring& what) {
  const std::wstring mode = failureMode();
  if (mode.rfind(what, 0) != 0) return false;
  if (mode.size() == what.size()) return true;
  if (mode[what.size()] != L':') return false;
  const int times = _wtoi(mode.c_str() + what.size() + 1);
  std::lock_guard<std::mutex> lock(failMutex);
  return failuresSoFar[what]++ < times;
}

std::wstring threadText() { return std::to_wstring(GetCurrentThreadId()); }

HRESULT STDMETHODCALLTYPE notImplemented() { return E_NOTIMPL; }

// A table whose every slot answers E_NOTIMPL until the stand-in fills it.
template <class Vtbl>
Vtbl unimplemented() {
  Vtbl table;
  void** slots = reinterpret_cast<void**>(&table);
  for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) {
    slots[i] = reinterpret_cast<void*>(&notImplemented);
  }
  return table;
}

// Reference counting shared by the stand-in's objects.
template <class Object, class Interface>
struct Counted : Interface {
  std::atomic<ULONG> references{1};
  static HRESULT STDMETHODCALLTYPE queryInterface(Interface* self, REFIID, void** out) {
    addRef(self);
    *out = self;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(Interface* self) {
    return ++static_cast<Counted*>(self)->references;
  }
  static ULONG STDMETHODCALLTYPE release(Interface* self) {
    const ULONG left = --static_cast<Counted*>(self)->references;
    if (left == 0) delete static_cast<Object*>(self);
    return left;
  }
};

struct Settings : Counted<Settings, wv::ICoreWebView2Settings> {
  static HRESULT STDMETHODCALLTYPE devTools(wv::ICoreWebView2Settings*, BOOL on) {
    record(L"devtools " + std::to_wstring(on));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE contextMenus(wv::ICoreWebView2Settings*, BOOL on) {
    record(L"menus " + std::to_wstring(on));
    return S_OK;
  }
  static const wv::ICoreWebView2SettingsVtbl* table() {
    static const wv::ICoreWebView2SettingsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2SettingsVtbl>();
      v.QueryInterface = &queryInterface;
      v.AddRef = &addRef;
      v.Release = &release;
      v.put_AreDevToolsEnabled = &devTools;
      v.put_AreDefaultContextMenusEnabled = &contextMenus;
      return v;
    }();
    return &vtbl;
  }
  Settings() { lpVtbl = table(); }
};

// Hands out a copy of a text the way the runtime does: CoTaskMemAlloc, freed by the caller.
HRESULT copyText(const std::wstring& text, LPWSTR* out) {
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  text.copy(*out, text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

struct MessageArgs : wv::ICoreWebView2WebMessageReceivedEventArgs {
  std::wstring source;
  std::wstring text;
  bool isText = true;
  static MessageArgs* self(wv::ICoreWebView2WebMessageReceivedEventArgs* p) {
    return static_cast<MessageArgs*>(p);
  }
  static ULONG STDMETHODCALLTYPE one(wv::ICoreWebView2WebMessageReceivedEventArgs*) { return 1; }
  static HRESULT STDMETHODCALLTYPE asString(wv::ICoreWebView2WebMessageReceivedEventArgs* p,
                                            LPWSTR* out) {
    if (!self(p)->isText) return E_INVALIDARG;
    return copyText(self(p)->text, out);
  }
  static HRESULT STDMETHODCALLTYPE sourceOf(wv::ICoreWebView2WebMessageReceivedEventArgs* p,
                                            LPWSTR* out) {
    return copyText(self(p)->source, out);
  }
  MessageArgs(std::wstring from, std::wstring message)
      : source(std::move(from)), text(std::move(message)) {
    static const wv::ICoreWebView2WebMessageReceivedEventArgsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2WebMessageReceivedEventArgsVtbl>();
      v.AddRef = &one;
      v.Release = &one;
      v.get_Source = &sourceOf;
      v.TryGetWebMessageAsString = &asString;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

// The event arguments of ContentLoading; the host asks nothing of them.
struct ContentLoadingArgs {
  struct Vtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ContentLoadingArgs*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(ContentLoadingArgs*);
    ULONG(STDMETHODCALLTYPE* Release)(ContentLoadingArgs*);
    void* get_IsErrorPage;
    void* get_NavigationId;
  };
  const Vtbl* lpVtbl;
  static ULONG STDMETHODCALLTYPE one(ContentLoadingArgs*) { return 1; }
  ContentLoadingArgs() {
    static const Vtbl vtbl = [] {
      auto v = unimplemented<Vtbl>();
      v.AddRef = &one;
      v.Release = &one;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

struct ProcessFailedArgs : wv::ICoreWebView2ProcessFailedEventArgs {
  int kind;
  static ULONG STDMETHODCALLTYPE one(wv::ICoreWebView2ProcessFailedEventArgs*) { return 1; }
  static HRESULT STDMETHODCALLTYPE kindOf(wv::ICoreWebView2ProcessFailedEventArgs* p, int* out) {
    *out = static_cast<ProcessFailedArgs*>(p)->kind;
    return S_OK;
  }
  explicit ProcessFailedArgs(int failed) : kind(failed) {
    static const wv::ICoreWebView2ProcessFailedEventArgsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2ProcessFailedEventArgsVtbl>();
      v.AddRef = &one;
      v.Release = &one;
      v.get_ProcessFailedKind = &kindOf;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

struct WebView;
// The browser of each window, by the window the host gave it (owner threads only, one entry
// per window).
std::mutex webViewsMutex;
std::map<HWND, WebView*> webViews;

struct WebView : Counted<WebView, wv::ICoreWebView2> {
  HWND parent = nullptr;
  // The user-data folder: views of one folder share one browser process.
  std::wstring folder;
  // Where its completions and events are run: the thread that made it.
  HWND thread = laterWindow();
  // The browser's own window inside the host's (owner thread).
  HWND browser = nullptr;
  // The browser process has ended: every call is refused from then on.
  std::atomic<bool> closed{false};
  wv::ICoreWebView2WebMessageReceivedEventHandler* onMessage = nullptr;
  wv::ICoreWebView2ContentLoadingEventHandler* onLoading = nullptr;
  wv::ICoreWebView2ProcessFailedEventHandler* onFailed = nullptr;
  // Start-up scripts in the order added, and whether each addition has completed.
  std::vector<std::pair<std::wstring, bool>> scripts;
  // The address of the current top document; empty before the first one and while its process
  // is gone (no page to send messages).
  std::wstring document;
  // The address the browser shows (Source); it stays when the page's process ends.
  std::wstring source;

  static WebView* self(wv::ICoreWebView2* p) { return static_cast<WebView*>(p); }
  static HRESULT STDMETHODCALLTYPE settings(wv::ICoreWebView2* p, wv::ICoreWebView2Settings** out) {
    if (self(p)->closed) return refuse(L"settings");
    *out = new Settings();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE sourceOf(wv::ICoreWebView2* p, LPWSTR* out) {
    if (self(p)->closed) return refuse(L"source");
    return copyText(self(p)->source, out);
  }
  // Reports a failure to the host's handler, later, on the view's thread.
  void reportLater(int kind) {
    addRef(this);
    scheduleOn(thread, [this, kind] {
      record(L"process failed " + std::to_wstring(kind) + L" " +
             std::to_wstring(reinterpret_cast<std::uintptr_t>(parent)));
      if (kind == wv::kRenderProcessExited || kind == wv::kBrowserProcessExited) {
        document.clear();
      }
      if (kind == wv::kBrowserProcessExited && browser != nullptr) {
        // The browser's window went with its process.
        DestroyWindow(browser);
        browser = nullptr;
      }
      if (onFailed != nullptr) {
        ProcessFailedArgs args(kind);
        onFailed->lpVtbl->Invoke(onFailed, this, &args);
      }
      release(this);
    });
  }
  // A navigation gets the start-up scripts whose addition had completed when it started, as
  // the runtime documents; its document starts later, from the message loop.
  static HRESULT STDMETHODCALLTYPE navigate(wv::ICoreWebView2* p, LPCWSTR uri) {
    if (self(p)->closed) return refuse(L"navigate");
    record(std::wstring(L"navigate ") + uri);
    WebView* webView = self(p);
    size_t ready = 0;
    for (const auto& script : webView->scripts) ready += script.second ? 1 : 0;
    const std::wstring address = uri;
    addRef(p);
    schedule([webView, address, ready] {
      if (webView->closed) {
        release(webView);
        return;
      }
      webView->document = address;
      webView->source = address;
      record(L"document " + address + L" scripts " + std::to_wstring(ready));
      if (webView->onLoading != nullptr) {
        ContentLoadingArgs args;
        webView->onLoading->lpVtbl->Invoke(
            webView->onLoading, webView,
            reinterpret_cast<wv::ICoreWebView2ContentLoadingEventArgs*>(&args));
      }
      release(webView);
    });
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE
  addStartupScript(wv::ICoreWebView2* p, LPCWSTR script,
                   wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    if (self(p)->closed) return refuse(L"startup");
    record(std::wstring(L"startup ") + script);
    WebView* webView = self(p);
    const size_t index = webView->scripts.size();
    webView->scripts.emplace_back(script, false);
    addRef(p);
    if (done != nullptr) done->lpVtbl->AddRef(done);
    schedule([webView, index, done] {
      webView->scripts[index].second = true;
      if (done != nullptr) {
        done->lpVtbl->Invoke(done, S_OK, L"script-id");
        done->lpVtbl->Release(done);
      }
      release(webView);
    });
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE executeScript(
      wv::ICoreWebView2* p, LPCWSTR script, wv::ICoreWebView2ExecuteScriptCompletedHandler* done) {
    if (self(p)->closed) return refuse(L"execute");
    record(std::wstring(L"execute ") + script);
    if (done != nullptr) {
      done->lpVtbl->AddRef(done);
      schedule([done] {
        done->lpVtbl->Invoke(done, S_OK, L"null");
        done->lpVtbl->Release(done);
      });
    }
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE
  addMessageHandler(wv::ICoreWebView2* p, wv::ICoreWebView2WebMessageReceivedEventHandler* handler,
                    wv::EventRegistrationToken* token) {
    if (self(p)->closed) return refuse(L"add message handler");
    handler->lpVtbl->AddRef(handler);
    self(p)->onMessage = handler;
    token->value = 1;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE
  addLoadingHandler(wv::ICoreWebView2* p, wv::ICoreWebView2ContentLoadingEventHandler* handler,
                    wv::EventRegistrationToken* token) {
    if (self(p)->closed) return refuse(L"add loading handler");
    handler->lpVtbl->AddRef(handler);
    self(p)->onLoading = handler;
    token->value = 2;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE
  addFailedHandler(wv::ICoreWebView2* p, wv::ICoreWebView2ProcessFailedEventHandler* handler,
                   wv::EventRegistrationToken* token) {
    if (self(p)->closed) return refuse(L"add failure handler");
    handler->lpVtbl->AddRef(handler);
    self(p)->onFailed = handler;
    token->value = 3;
    return S_OK;
  }
  WebView(HWND window, std::wstring dataFolder) : parent(window), folder(std::move(dataFolder)) {
    static const wv::ICoreWebView2Vtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2Vtbl>();
      v.QueryInterface = &queryInterface;
      v.AddRef = &addRef;
      v.Release = &release;
      v.get_Settings = &settings;
      v.get_Source = &sourceOf;
      v.Navigate = &navigate;
      v.add_ProcessFailed = &addFailedHandler;
      v.add_ContentLoading = &addLoadingHandler;
      v.AddScriptToExecuteOnDocumentCreated = &addStartupScript;
      v.ExecuteScript = &executeScript;
      v.add_WebMessageReceived = &addMessageHandler;
      return v;
    }();
    lpVtbl = &vtbl;
    std::lock_guard<std::mutex> lock(webViewsMutex);
    webViews[parent] = this;
  }
  ~WebView() {
    // The runtime's objects are apartment-bound: say on which thread the last reference went.
    record(L"webview released on thread " + threadText());
    if (onMessage != nullptr) onMessage->lpVtbl->Release(onMessage);
    if (onLoading != nullptr) onLoading->lpVtbl->Release(onLoading);
    if (onFailed != nullptr) onFailed->lpVtbl->Release(onFailed);
    std::lock_guard<std::mutex> lock(webViewsMutex);
    const auto found = webViews.find(parent);
    if (found != webViews.end() && found->second == this) webViews.erase(found);
  }
};

// The browser's own window inside the host's window, which takes the keyboard focus as the
// real one does.
HWND makeBrowserWindow(HWND parent) {
  static const ATOM windowClass = [] {
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"VeskStandinBrowser";
    return RegisterClassExW(&c);
  }();
  return CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(windowClass)), L"",
                         WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

struct Controller : Counted<Controller, wv::ICoreWebView2Controller> {
  WebView* webView;
  HWND browser;

  static Controller* self(wv::ICoreWebView2Controller* p) { return static_cast<Controller*>(p); }
  static bool closed(wv::ICoreWebView2Controller* p) { return self(p)->webView->closed; }
  static HRESULT STDMETHODCALLTYPE visible(wv::ICoreWebView2Controller* p, BOOL on) {
    if (closed(p)) return refuse(L"visible");
    record(L"visible " + std::to_wstring(on));
    if (self(p)->browser != nullptr) ShowWindow(self(p)->browser, on ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE bounds(wv::ICoreWebView2Controller* p, RECT r) {
    if (closed(p)) return refuse(L"bounds");
    record(L"bounds " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
           std::to_wstring(r.right) + L" " + std::to_wstring(r.bottom));
    if (self(p)->browser != nullptr) {
      MoveWindow(self(p)->browser, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE moveFocus(wv::ICoreWebView2Controller* p, int reason) {
    if (closed(p)) return refuse(L"focus");
    record(L"focus " + std::to_wstring(reason));
    if (self(p)->browser != nullptr) SetFocus(self(p)->browser);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE moved(wv::ICoreWebView2Controller* p) {
    return closed(p) ? refuse(L"moved") : S_OK;
  }
  static HRESULT STDMETHODCALLTYPE close(wv::ICoreWebView2Controller* p) {
    if (closed(p)) return refuse(L"close");
    record(L"close");
    if (self(p)->browser != nullptr) DestroyWindow(self(p)->browser);
    self(p)->browser = nullptr;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE coreWebView(wv::ICoreWebView2Controller* p,
                                               wv::ICoreWebView2** out) {
    if (closed(p)) return refuse(L"webview");
    WebView* webView = self(p)->webView;
    WebView::addRef(webView);
    *out = webView;
    return S_OK;
  }
  Controller(HWND parent, const std::wstring& folder)
      : webView(new WebView(parent, folder)), browser(makeBrowserWindow(parent)) {
    webView->browser = browser;
    static const wv::ICoreWebView2ControllerVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2ControllerVtbl>();
      v.QueryInterface = &queryInterface;
      v.AddRef = &addRef;
      v.Release = &release;
      v.put_IsVisible = &visible;
      v.put_Bounds = &bounds;
      v.MoveFocus = &moveFocus;
      v.NotifyParentWindowPositionChanged = &moved;
      v.Close = &close;
      v.get_CoreWebView2 = &coreWebView;
      return v;
    }();
    lpVtbl = &vtbl;
  }
  ~Controller() {
    record(L"controller released on thread " + threadText());
    WebView::release(webView);
  }
};

struct Environment : Counted<Environment, wv::ICoreWebView2Environment> {
  std::wstring folder;
  static HRESULT STDMETHODCALLTYPE
  createController(wv::ICoreWebView2Environment* p, HWND parent,
                   wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    record(L"controller " + std::to_wstring(reinterpret_cast<std::uintptr_t>(parent)));
    done->lpVtbl->AddRef(done);
    const std::wstring folder = static_cast<Environment*>(p)->folder;
    schedule([done, parent, folder] {
      if (failsNow(L"controller")) {
        done->lpVtbl->Invoke(done, kControllerFailure, nullptr);
      } else {
        Controller* controller = new Controller(parent, folder);
        done->lpVtbl->Invoke(done, S_OK, controller);
        Controller::release(controller);
      }
      done->lpVtbl->Release(done);
    });
    return S_OK;
  }
  explicit Environment(std::wstring dataFolder) : folder(std::move(dataFolder)) {
    static const wv::ICoreWebView2EnvironmentVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2EnvironmentVtbl>();
      v.QueryInterface = &queryInterface;
      v.AddRef = &addRef;
      v.Release = &release;
      v.CreateCoreWebView2Controller = &createController;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  record(L"environment " + std::to_wstring(checkRunningInstance) + L" " +
         std::to_wstring(runtimeType) + L" " + (userDataFolder ? userDataFolder : L"(none)") +
         (options ? L" options" : L""));
  // The real runtime loads DLLs of its own folder by name while it runs; the process's search
  // rules decide whether it finds them.
  if (LoadLibraryExW(L"EmbeddedBrowserStandinPart.dll", nullptr, 0) == nullptr) {
    record(L"part not found");
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  if (failsNow(L"start")) return kStartFailure;
  done->lpVtbl->AddRef(done);
  const std::wstring folder = userDataFolder != nullptr ? userDataFolder : L"";
  schedule([done, folder] {
    if (failsNow(L"environment")) {
      done->lpVtbl->Invoke(done, kEnvironmentFailure, nullptr);
    } else {
      Environment* environment = new Environment(folder);
      done->lpVtbl->Invoke(done, S_OK, environment);
      Environment::release(environment);
    }
    done->lpVtbl->Release(done);
  });
  return S_OK;
}

// The recorded events, one by one; null past the last.
__declspec(dllexport) const wchar_t* standinEvent(int index) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return index >= 0 && static_cast<size_t>(index) < events.size() ? events[index].c_str() : nullptr;
}

// Forgets the events and the failures counted so far.
__declspec(dllexport) void standinClearEvents() {
  {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.clear();
  }
  std::lock_guard<std::mutex> lock(failMutex);
  failuresSoFar.clear();
}

// The address of the top document in the browser of `window`; empty before the first one.
// On the window's thread.
__declspec(dllexport) const wchar_t* standinDocument(HWND window) {
  std::lock_guard<std::mutex> lock(webViewsMutex);
  const auto found = webViews.find(window);
  return found == webViews.end() ? L"" : found->second->document.c_str();
}

// The page in the browser of `window` posts a message (text null: something that is not a
// string) from the document at `source` (null: the top document's own address). The host's
// handler runs at once; on the window's thread. Fails when there is no document to send it.
__declspec(dllexport) HRESULT
    standinPageMessage(HWND window, const wchar_t* source, const wchar_t* text) {
  WebView* webView = nullptr;
  {
    std::lock_guard<std::mutex> lock(webViewsMutex);
    const auto found = webViews.find(window);
    if (found != webViews.end()) webView = found->second;
  }
  if (webView == nullptr || webView->closed || webView->onMessage == nullptr ||
      webView->document.empty()) {
    return E_FAIL;
  }
  MessageArgs args(source != nullptr ? source : webView->document, text != nullptr ? text : L"");
  args.isText = text != nullptr;
  return webView->onMessage->lpVtbl->Invoke(webView->onMessage, webView, &args);
}
}

// A process of the browser in `window` fails (kind: a ProcessFailedKind); on the window's thread.
// The runtime reports it later through the message queue of each view's thread. The browser
// process serves every view of the same user-data folder: all of them are closed at once and
// each is told; the page's process ends only this view's document; the other kinds change
// nothing the host could see. Fails when the window has no browser.
extern "C" __declspec(dllexport) HRESULT standinFailProcess(HWND window, int kind) {
  std::vector<WebView*> failed;
  {
    std::lock_guard<std::mutex> lock(webViewsMutex);
    const auto found = webViews.find(window);
    if (found == webViews.end() || found->second->closed) return E_FAIL;
    WebView* webView = found->second;
    if (kind == wv::kBrowserProcessExited) {
      for (const auto& [parent, other] : webViews) {
        if (other->folder == webView->folder && !other->closed) failed.push_back(other);
      }
    } else {
      failed.push_back(webView);
    }
    for (WebView* each : failed) {
      if (kind == wv::kBrowserProcessExited) each->closed = true;
      WebView::addRef(each);
    }
  }
  for (WebView* each : failed) {
    // The page is gone at once; the host hears of it later.
    if (kind == wv::kRenderProcessExited || kind == wv::kBrowserProcessExited) {
      if (each->thread == laterWindow()) each->document.clear();
    }
    each->reportLater(kind);
    WebView::release(each);
  }
  return S_OK;
}
