// A stand-in for the browser runtime's DLL, for the host's tests: it is installed and registered
// the way the real runtime is, implements the few interfaces the host calls, records what the
// host asks of it, and lets a test play the page (send messages) through exported functions.
// Completions arrive later through the caller's message loop, as with the real runtime.
//
// VESK_STANDIN_FAIL picks a failure: "start" (the entry point refuses), "environment" or
// "controller" (the completion reports an error).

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

// Completions run from the caller's message loop, through a thread timer.
std::mutex laterMutex;
std::map<UINT_PTR, std::function<void()>> later;

void CALLBACK runLater(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(laterMutex);
    task = std::move(later[id]);
    later.erase(id);
  }
  if (task) task();
}

void schedule(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(laterMutex);
  later[SetTimer(nullptr, 0, 0, &runLater)] = std::move(task);
}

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

struct MessageArgs : wv::ICoreWebView2WebMessageReceivedEventArgs {
  std::wstring text;
  bool isText = true;
  static ULONG STDMETHODCALLTYPE one(wv::ICoreWebView2WebMessageReceivedEventArgs*) { return 1; }
  static HRESULT STDMETHODCALLTYPE asString(wv::ICoreWebView2WebMessageReceivedEventArgs* self,
                                            LPWSTR* out) {
    if (!static_cast<MessageArgs*>(self)->isText) return E_INVALIDARG;
    const std::wstring& text = static_cast<MessageArgs*>(self)->text;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (*out == nullptr) return E_OUTOFMEMORY;
    text.copy(*out, text.size());
    (*out)[text.size()] = L'\0';
    return S_OK;
  }
  explicit MessageArgs(std::wstring message) : text(std::move(message)) {
    static const wv::ICoreWebView2WebMessageReceivedEventArgsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2WebMessageReceivedEventArgsVtbl>();
      v.AddRef = &one;
      v.Release = &one;
      v.TryGetWebMessageAsString = &asString;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

struct WebView;
WebView* currentWebView = nullptr;

struct WebView : Counted<WebView, wv::ICoreWebView2> {
  wv::ICoreWebView2WebMessageReceivedEventHandler* onMessage = nullptr;

  static WebView* self(wv::ICoreWebView2* p) { return static_cast<WebView*>(p); }
  static HRESULT STDMETHODCALLTYPE settings(wv::ICoreWebView2*, wv::ICoreWebView2Settings** out) {
    *out = new Settings();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE navigate(wv::ICoreWebView2*, LPCWSTR uri) {
    record(std::wstring(L"navigate ") + uri);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE
  addStartupScript(wv::ICoreWebView2*, LPCWSTR script,
                   wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    record(std::wstring(L"startup ") + script);
    if (done != nullptr) {
      done->lpVtbl->AddRef(done);
      schedule([done] {
        done->lpVtbl->Invoke(done, S_OK, L"script-id");
        done->lpVtbl->Release(done);
      });
    }
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE executeScript(
      wv::ICoreWebView2*, LPCWSTR script, wv::ICoreWebView2ExecuteScriptCompletedHandler* done) {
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
    handler->lpVtbl->AddRef(handler);
    self(p)->onMessage = handler;
    token->value = 1;
    return S_OK;
  }
  WebView() {
    static const wv::ICoreWebView2Vtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2Vtbl>();
      v.QueryInterface = &queryInterface;
      v.AddRef = &addRef;
      v.Release = &release;
      v.get_Settings = &settings;
      v.Navigate = &navigate;
      v.AddScriptToExecuteOnDocumentCreated = &addStartupScript;
      v.ExecuteScript = &executeScript;
      v.add_WebMessageReceived = &addMessageHandler;
      return v;
    }();
    lpVtbl = &vtbl;
    currentWebView = this;
  }
  ~WebView() {
    if (onMessage != nullptr) onMessage->lpVtbl->Release(onMessage);
    if (currentWebView == this) currentWebView = nullptr;
  }
};

struct Controller : Counted<Controller, wv::ICoreWebView2Controller> {
  WebView* webView = new WebView();

  static HRESULT STDMETHODCALLTYPE visible(wv::ICoreWebView2Controller*, BOOL on) {
    record(L"visible " + std::to_wstring(on));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE bounds(wv::ICoreWebView2Controller*, RECT r) {
    record(L"bounds " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
           std::to_wstring(r.right) + L" " + std::to_wstring(r.bottom));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE moveFocus(wv::ICoreWebView2Controller*, int reason) {
    record(L"focus " + std::to_wstring(reason));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE moved(wv::ICoreWebView2Controller*) { return S_OK; }
  static HRESULT STDMETHODCALLTYPE close(wv::ICoreWebView2Controller*) {
    record(L"close");
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE coreWebView(wv::ICoreWebView2Controller* p,
                                               wv::ICoreWebView2** out) {
    WebView* webView = static_cast<Controller*>(p)->webView;
    WebView::addRef(webView);
    *out = webView;
    return S_OK;
  }
  Controller() {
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
  ~Controller() { WebView::release(webView); }
};

struct Environment : Counted<Environment, wv::ICoreWebView2Environment> {
  static HRESULT STDMETHODCALLTYPE
  createController(wv::ICoreWebView2Environment*, HWND parent,
                   wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    record(L"controller " + std::to_wstring(reinterpret_cast<std::uintptr_t>(parent)));
    done->lpVtbl->AddRef(done);
    schedule([done] {
      if (failureMode() == L"controller") {
        done->lpVtbl->Invoke(done, kControllerFailure, nullptr);
      } else {
        Controller* controller = new Controller();
        done->lpVtbl->Invoke(done, S_OK, controller);
        Controller::release(controller);
      }
      done->lpVtbl->Release(done);
    });
    return S_OK;
  }
  Environment() {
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
  const std::wstring mode = failureMode();
  if (mode == L"start") return kStartFailure;
  done->lpVtbl->AddRef(done);
  schedule([done, mode] {
    if (mode == L"environment") {
      done->lpVtbl->Invoke(done, kEnvironmentFailure, nullptr);
    } else {
      Environment* environment = new Environment();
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

__declspec(dllexport) void standinClearEvents() {
  std::lock_guard<std::mutex> lock(eventsMutex);
  events.clear();
}

// The page posts a message (null: something that is not a string); the host's handler runs at
// once, on the calling thread.
__declspec(dllexport) HRESULT standinPageMessage(const wchar_t* text) {
  WebView* webView = currentWebView;
  if (webView == nullptr || webView->onMessage == nullptr) return E_FAIL;
  MessageArgs args(text != nullptr ? text : L"");
  args.isText = text != nullptr;
  return webView->onMessage->lpVtbl->Invoke(webView->onMessage, webView, &args);
}
}
