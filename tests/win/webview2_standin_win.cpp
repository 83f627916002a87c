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
// After a browser process failed, the old process holds the user data folder for a while
// (VESK_STANDIN_BUSY_MS, 300 ms unless set): environments of that folder made meanwhile fail
// with 0x800700AA ("in use"), and at its end every environment of the folder raises
// BrowserProcessExited (ICoreWebView2Environment5; VESK_STANDIN_NO_EXIT_EVENT set: an older
// runtime without that interface). A controller creation under way when the browser process
// fails completes with a browser that has ended (ProcessFailed is raised on it, every call
// refused). After a page's process ended the runtime's error page loads (ContentLoading with
// IsErrorPage), and a navigation whose document had not started yet is lost; so does a
// navigation to a server that cannot be reached (standinUnreachable). A navigation's response
// event comes before its document, right after it, or after the page's first messages
// (standinResponseOrder), as the runtime promises no order. A page that does
// not respond is reported again every VESK_STANDIN_HANG_REPEAT_MS (2000 unless set) until
// standinPageAnswers; meanwhile its scripts and navigations wait.
//
// VESK_STANDIN_FAIL picks a failure: "start" (the entry point refuses), "environment",
// "controller" or "execute" (the completion reports an error), each with an optional ":n" (only
// the first n times). VESK_STANDIN_CONTROLLER_DELAY_MS delays controller completions.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "browserview/webview2/webview2_com_win.h"
#include "browserview/webview2/webview2_response_com_win.h"
#include "browserview/webview2/webview2_settings_com_win.h"
#include "standin_com_win.h"
#include "webview2_standin_dialogs_win.h"
#include "webview2_standin_navigation_win.h"
#include "webview2_standin_notifications_win.h"
#include "webview2_standin_permissions_win.h"
#include "webview2_standin_requests_win.h"
#include "webview2_standin_responses_win.h"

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

}  // namespace

void standin::recordEvent(std::wstring event) { record(std::move(event)); }

namespace {

std::wstring failureMode() {
  wchar_t buffer[64] = {};
  const DWORD length = GetEnvironmentVariableW(L"VESK_STANDIN_FAIL", buffer, 64);
  return length > 0 && length < 64 ? std::wstring(buffer, length) : std::wstring();
}

// This DLL: a copy of the stand-in installed as a newer runtime is loaded beside the first
// one, and each registers its window classes for itself.
HINSTANCE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&thisModule), &module);
  return module;
}

// Completions and events run later from the caller's message loop, as the real runtime's do:
// each is a message posted to a message-only window of the calling thread, so they arrive in
// order with the thread's other posted messages and never inside the call that caused them.
constexpr UINT kRunLater = WM_APP + 1;
std::mutex laterMutex;
std::map<UINT_PTR, std::function<void()>> later;
UINT_PTR nextLater = 1;

LRESULT CALLBACK laterProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) KillTimer(window, wParam);
  if (message != kRunLater && message != WM_TIMER) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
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
    c.hInstance = thisModule();
    c.lpszClassName = L"VeskStandinLater";
    return RegisterClassExW(&c);
  }();
  window = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(windowClass)), L"", 0,
                           0, 0, 0, 0, HWND_MESSAGE, nullptr, thisModule(), nullptr);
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

// Runs the task on the thread of `window` once `milliseconds` have passed.
void scheduleAfter(HWND window, UINT milliseconds, std::function<void()> task) {
  UINT_PTR id = 0;
  {
    std::lock_guard<std::mutex> lock(laterMutex);
    id = nextLater++;
    later[id] = std::move(task);
  }
  SetTimer(window, id, milliseconds, nullptr);
}

UINT numberSetting(const wchar_t* name, UINT otherwise) {
  wchar_t buffer[32] = {};
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32);
  return length > 0 && length < 32 ? static_cast<UINT>(_wtoi(buffer)) : otherwise;
}

bool settingPresent(const wchar_t* name) { return GetEnvironmentVariableW(name, nullptr, 0) > 0; }

// What the runtime answers while an ended browser process still holds the user data folder.
constexpr HRESULT kInUse = HRESULT_FROM_WIN32(ERROR_BUSY);

// Per user data folder: until when its old browser process holds it (GetTickCount64).
std::mutex foldersMutex;
std::map<std::wstring, ULONGLONG> busyUntil;

bool folderBusy(const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(foldersMutex);
  const auto found = busyUntil.find(folder);
  return found != busyUntil.end() && GetTickCount64() < found->second;
}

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

using standin::copyText;
using standin::unimplemented;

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

// One settings object answers for ICoreWebView2Settings and its continuations 2 to 4, as the
// runtime's does (VESK_STANDIN_OLD_SETTINGS set: a runtime older than 1.0.864, which has only
// the first two); QueryInterface for anything else fails.
struct Settings : Counted<Settings, wv::ICoreWebView2Settings4> {
  std::shared_ptr<standin::PageSettings> page;
  static HRESULT STDMETHODCALLTYPE query(wv::ICoreWebView2Settings4* self, REFIID iid, void** out) {
    static constexpr GUID kUnknown = {
        0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    static constexpr GUID kSettings = {
        0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    static constexpr GUID kSettings2 = {
        0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
    const bool old = GetEnvironmentVariableW(L"VESK_STANDIN_OLD_SETTINGS", nullptr, 0) != 0;
    const bool known =
        IsEqualGUID(iid, kUnknown) || IsEqualGUID(iid, kSettings) || IsEqualGUID(iid, kSettings2) ||
        (!old && (IsEqualGUID(iid, wv::kIidSettings3) || IsEqualGUID(iid, wv::kIidSettings4)));
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return queryInterface(self, iid, out);
  }
  static HRESULT STDMETHODCALLTYPE devTools(wv::ICoreWebView2Settings4*, BOOL on) {
    record(L"devtools " + std::to_wstring(on));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE contextMenus(wv::ICoreWebView2Settings4*, BOOL on) {
    record(L"menus " + std::to_wstring(on));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE scriptDialogs(wv::ICoreWebView2Settings4* p, BOOL on) {
    record(L"default script dialogs " + std::to_wstring(on));
    static_cast<Settings*>(p)->page->defaultScriptDialogs = on != FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE errorPage(wv::ICoreWebView2Settings4* p, BOOL on) {
    record(L"built-in error page " + std::to_wstring(on));
    static_cast<Settings*>(p)->page->builtInErrorPage = on != FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE statusBar(wv::ICoreWebView2Settings4*, BOOL on) {
    record(L"status bar " + std::to_wstring(on));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE acceleratorKeys(wv::ICoreWebView2Settings4*, BOOL on) {
    record(L"accelerator keys " + std::to_wstring(on));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE passwordAutosave(wv::ICoreWebView2Settings4*, BOOL on) {
    record(L"password autosave " + std::to_wstring(on));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE generalAutofill(wv::ICoreWebView2Settings4*, BOOL on) {
    record(L"autofill " + std::to_wstring(on));
    return S_OK;
  }
  static const wv::ICoreWebView2Settings4Vtbl* table() {
    static const wv::ICoreWebView2Settings4Vtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2Settings4Vtbl>();
      v.QueryInterface = &query;
      v.AddRef = &addRef;
      v.Release = &release;
      v.put_AreDevToolsEnabled = reinterpret_cast<void*>(&devTools);
      v.put_AreDefaultContextMenusEnabled = reinterpret_cast<void*>(&contextMenus);
      v.put_IsStatusBarEnabled = &statusBar;
      v.put_AreDefaultScriptDialogsEnabled = &scriptDialogs;
      v.put_IsBuiltInErrorPageEnabled = &errorPage;
      v.put_AreBrowserAcceleratorKeysEnabled = &acceleratorKeys;
      v.put_IsPasswordAutosaveEnabled = &passwordAutosave;
      v.put_IsGeneralAutofillEnabled = &generalAutofill;
      return v;
    }();
    return &vtbl;
  }
  explicit Settings(std::shared_ptr<standin::PageSettings> of) : page(std::move(of)) {
    lpVtbl = table();
  }
};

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

// The event arguments of ContentLoading: whether the content is the runtime's error page.
struct ContentLoadingArgs : wv::ICoreWebView2ContentLoadingEventArgs {
  BOOL errorPage;
  static ULONG STDMETHODCALLTYPE one(wv::ICoreWebView2ContentLoadingEventArgs*) { return 1; }
  static HRESULT STDMETHODCALLTYPE isErrorPage(wv::ICoreWebView2ContentLoadingEventArgs* p,
                                               BOOL* out) {
    *out = static_cast<ContentLoadingArgs*>(p)->errorPage;
    return S_OK;
  }
  explicit ContentLoadingArgs(bool error) : errorPage(error ? TRUE : FALSE) {
    static const wv::ICoreWebView2ContentLoadingEventArgsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2ContentLoadingEventArgsVtbl>();
      v.AddRef = &one;
      v.Release = &one;
      v.get_IsErrorPage = &isErrorPage;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

// The address of the runtime's error page for a page whose process ended.
constexpr wchar_t kErrorPage[] = L"standin-error://page-crashed";
constexpr GUID kIidController = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
// COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED: how a cancelled navigation completes.
constexpr int kOperationCanceled = 14;
constexpr int kCannotConnect = 12;
constexpr int kConnectionAborted = 9;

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

// The response headers the server of the tests serves at each address (without fragment), set
// by standinServe; an address not set is served without any.
std::mutex servedMutex;
std::map<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>> served;
// Addresses whose server cannot be reached (standinUnreachable): the error page loads.
std::set<std::wstring> unreachableAddresses;

// When a navigation's response event comes (standinResponseOrder): before its document starts,
// from the loop right after ContentLoading, or only when the test releases it
// (standinReleaseResponses), after whatever the page posted first.
constexpr int kResponseFirst = 0;
constexpr int kResponseAfterDocument = 1;
constexpr int kResponseHeld = 2;
std::atomic<int> responseOrder{kResponseFirst};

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
  wv::ICoreWebView2PermissionRequestedEventHandler* onPermission = nullptr;
  wv::ICoreWebView2DownloadStartingEventHandler* onDownload = nullptr;
  wv::ICoreWebView2BasicAuthenticationRequestedEventHandler* onAuthentication = nullptr;
  wv::ICoreWebView2ContentLoadingEventHandler* onLoading = nullptr;
  wv::ICoreWebView2ProcessFailedEventHandler* onFailed = nullptr;
  wv::ICoreWebView2WebResourceResponseReceivedEventHandler* onResponse = nullptr;
  wv::ICoreWebView2ScriptDialogOpeningEventHandler* onScriptDialog = nullptr;
  // The settings the host set, and whether the current document has the runtime's own dialogs.
  std::shared_ptr<standin::PageSettings> pageSettings = std::make_shared<standin::PageSettings>();
  bool documentHasRuntimeDialogs = true;
  // Start-up scripts in the order added, and whether each addition has completed.
  std::vector<std::pair<std::wstring, bool>> scripts;
  // The address of the current top document; empty before the first one and while its process
  // is gone (no page to send messages).
  std::wstring document;
  // The address the browser shows (Source); it stays when the page's process ends.
  std::wstring source;
  // The ids the navigations got (NavigationStarting, NavigationCompleted).
  unsigned long long navigations = 0;
  // ICoreWebView2Controller4's AllowExternalDrop, TRUE until the host says otherwise.
  bool externalDrop = true;

  static WebView* self(wv::ICoreWebView2* p) { return static_cast<WebView*>(p); }
  static HRESULT STDMETHODCALLTYPE settings(wv::ICoreWebView2* p, wv::ICoreWebView2Settings** out) {
    if (self(p)->closed) return refuse(L"settings");
    *out = reinterpret_cast<wv::ICoreWebView2Settings*>(
        static_cast<wv::ICoreWebView2Settings4*>(new Settings(self(p)->pageSettings)));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE sourceOf(wv::ICoreWebView2* p, LPWSTR* out) {
    if (self(p)->closed) return refuse(L"source");
    return copyText(self(p)->source, out);
  }
  // The page's process: a new one after each crash (a navigation under way when it ended is
  // lost); while it does not respond its scripts and navigations wait.
  unsigned renderEpoch = 0;
  bool hanging = false;
  std::vector<std::function<void()>> waiting;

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
      // The runtime shows its error page in place of the page that died.
      if (kind == wv::kRenderProcessExited && !closed) startContent(kErrorPage, true);
      release(this);
    });
  }
  // A page that does not respond is reported again every few seconds while it lasts.
  void repeatHangReport() {
    addRef(this);
    scheduleAfter(thread, numberSetting(L"VESK_STANDIN_HANG_REPEAT_MS", 2000), [this] {
      if (hanging && !closed && browser != nullptr) {
        reportLater(wv::kRenderProcessUnresponsive);
        repeatHangReport();
      }
      release(this);
    });
  }
  // The page answers again: what waited for it goes on.
  void answerAgain() {
    hanging = false;
    std::vector<std::function<void()>> resumed = std::move(waiting);
    waiting.clear();
    for (auto& task : resumed) schedule(std::move(task));
  }
  // Runs the task from the loop, or once the page answers again.
  void whenAnswering(std::function<void()> task) {
    if (hanging) {
      waiting.push_back(std::move(task));
    } else {
      schedule(std::move(task));
    }
  }
  // Responses of navigations held back until the test releases them (kResponseHeld).
  std::vector<std::wstring> heldResponses;
  bool unreachable(const std::wstring& address) {
    std::lock_guard<std::mutex> lock(servedMutex);
    return unreachableAddresses.count(address.substr(0, address.find(L'#'))) > 0;
  }
  // The browser received a response for `uri` (a navigation's, or a fetch of the page's).
  void respond(const std::wstring& uri) {
    std::vector<std::pair<std::wstring, std::wstring>> headers;
    {
      std::lock_guard<std::mutex> lock(servedMutex);
      const auto found = served.find(uri.substr(0, uri.find(L'#')));
      if (found != served.end()) headers = found->second;
    }
    respond(uri, headers);
  }
  void respond(const std::wstring& uri,
               const std::vector<std::pair<std::wstring, std::wstring>>& headers) {
    // The request goes out without the fragment.
    const std::wstring requested = uri.substr(0, uri.find(L'#'));
    record(L"response " + requested);
    if (onResponse != nullptr) standin::raiseResponse(onResponse, this, requested, headers);
  }
  // A new top document (or the runtime's error page) starts; ContentLoading tells the host.
  void startContent(const std::wstring& address, bool errorPage) {
    document = errorPage ? std::wstring() : address;
    source = address;
    documentHasRuntimeDialogs = pageSettings->defaultScriptDialogs;
    // Without the built-in error page a blank page takes its place. The documentation says no
    // more: ContentLoading tells it apart from a document of the address (IsErrorPage), unless
    // VESK_STANDIN_QUIET_BLANK_PAGE makes it a runtime that raises none for the blank page.
    if (errorPage) {
      record((pageSettings->builtInErrorPage ? L"error page " : L"blank page ") + address);
      if (!pageSettings->builtInErrorPage && settingPresent(L"VESK_STANDIN_QUIET_BLANK_PAGE"))
        return;
    }
    if (onLoading != nullptr) {
      ContentLoadingArgs args(errorPage);
      onLoading->lpVtbl->Invoke(onLoading, this, &args);
    }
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
    const unsigned epoch = webView->renderEpoch;
    addRef(p);
    const unsigned long long id = ++webView->navigations;
    webView->whenAnswering([webView, address, ready, epoch, id] {
      if (webView->renderEpoch != epoch || webView->closed) {
        // The process that was to show it is gone: the navigation is lost.
        if (webView->renderEpoch != epoch) record(L"navigation lost " + address);
        release(webView);
        return;
      }
      // The host's own Navigate is not the user's; a cancelled one ends at once.
      if (standin::navigation::starting(webView, address, id, false, false)) {
        standin::navigation::completed(webView, id, false, kOperationCanceled);
        release(webView);
        return;
      }
      if (webView->unreachable(address)) {
        // The runtime's error page takes the failed navigation's place, at its address, and the
        // navigation ends failed (COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT).
        webView->startContent(address, true);
        standin::navigation::completed(webView, id, false, kCannotConnect);
        release(webView);
        return;
      }
      // The runtime promises no order between a response's event and the document it brings
      // (nor the document's first messages): the order the test picked.
      const int order = responseOrder.load();
      if (order == kResponseFirst) webView->respond(address);
      record(L"document " + address + L" scripts " + std::to_wstring(ready));
      webView->startContent(address, false);
      if (order == kResponseAfterDocument) {
        addRef(webView);
        schedule([webView, address] {
          if (!webView->closed) webView->respond(address);
          release(webView);
        });
      } else if (order == kResponseHeld) {
        webView->heldResponses.push_back(address);
      }
      standin::navigation::completed(webView, id, true, 0);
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
      const bool fails = failsNow(L"execute");
      self(p)->whenAnswering([done, fails] {
        done->lpVtbl->Invoke(done, fails ? E_FAIL : S_OK, fails ? nullptr : L"null");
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
  static HRESULT STDMETHODCALLTYPE addPermissionHandler(
      wv::ICoreWebView2* p, wv::ICoreWebView2PermissionRequestedEventHandler* handler,
      wv::EventRegistrationToken* token) {
    if (self(p)->closed) return refuse(L"add permission handler");
    handler->lpVtbl->AddRef(handler);
    if (self(p)->onPermission != nullptr)
      self(p)->onPermission->lpVtbl->Release(self(p)->onPermission);
    self(p)->onPermission = handler;
    token->value = 1;
    return S_OK;
  }
  // ICoreWebView2_4's and ICoreWebView2_10's events; the same object and table.
  static HRESULT STDMETHODCALLTYPE
  addDownloadHandler(wv::ICoreWebView2* p, wv::ICoreWebView2DownloadStartingEventHandler* handler,
                     wv::EventRegistrationToken* token) {
    if (self(p)->closed) return refuse(L"add download handler");
    handler->lpVtbl->AddRef(handler);
    if (self(p)->onDownload != nullptr) self(p)->onDownload->lpVtbl->Release(self(p)->onDownload);
    self(p)->onDownload = handler;
    token->value = 5;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE addAuthenticationHandler(
      wv::ICoreWebView2* p, wv::ICoreWebView2BasicAuthenticationRequestedEventHandler* handler,
      wv::EventRegistrationToken* token) {
    if (self(p)->closed) return refuse(L"add authentication handler");
    handler->lpVtbl->AddRef(handler);
    if (self(p)->onAuthentication != nullptr)
      self(p)->onAuthentication->lpVtbl->Release(self(p)->onAuthentication);
    self(p)->onAuthentication = handler;
    token->value = 6;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE addScriptDialogHandler(
      wv::ICoreWebView2* p, wv::ICoreWebView2ScriptDialogOpeningEventHandler* handler,
      wv::EventRegistrationToken* token) {
    if (self(p)->closed) return refuse(L"add script dialog handler");
    handler->lpVtbl->AddRef(handler);
    if (self(p)->onScriptDialog != nullptr)
      self(p)->onScriptDialog->lpVtbl->Release(self(p)->onScriptDialog);
    self(p)->onScriptDialog = handler;
    token->value = 7;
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
  static HRESULT STDMETHODCALLTYPE addResponseHandler(
      wv::ICoreWebView2_2* p, wv::ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
      wv::EventRegistrationToken* token) {
    WebView* webView = self(reinterpret_cast<wv::ICoreWebView2*>(p));
    if (webView->closed) return refuse(L"add response handler");
    handler->lpVtbl->AddRef(handler);
    webView->onResponse = handler;
    token->value = 4;
    return S_OK;
  }
  // Only the interfaces the runtime has: ICoreWebView2_2 to _18 unless
  // VESK_STANDIN_NO_RESPONSE_EVENT makes it an older one, _18 unless VESK_STANDIN_NO_WEBVIEW18.
  static HRESULT STDMETHODCALLTYPE queryWebView(wv::ICoreWebView2* p, REFIID iid, void** out) {
    const bool known =
        IsEqualGUID(iid, wv::kIidUnknown) || IsEqualGUID(iid, wv::kIidWebView) ||
        ((IsEqualGUID(iid, wv::kIidWebView2_2) || IsEqualGUID(iid, wv::kIidWebView2_4) ||
          IsEqualGUID(iid, wv::kIidWebView2_10) || IsEqualGUID(iid, wv::kIidWebView2_14)) &&
         !settingPresent(L"VESK_STANDIN_NO_RESPONSE_EVENT")) ||
        (IsEqualGUID(iid, wv::kIidWebView2_18) &&
         !settingPresent(L"VESK_STANDIN_NO_RESPONSE_EVENT") &&
         !settingPresent(L"VESK_STANDIN_NO_WEBVIEW18"));
    // ICoreWebView2_24 (its notifications) unless VESK_STANDIN_NO_WEBVIEW24.
    if (IsEqualGUID(iid, wv::kIidWebView2_24) && !settingPresent(L"VESK_STANDIN_NO_WEBVIEW24") &&
        !settingPresent(L"VESK_STANDIN_NO_RESPONSE_EVENT")) {
      return standin::notifications::tearOff(p, out);
    }
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    addRef(p);
    *out = p;
    return S_OK;
  }
  WebView(HWND window, std::wstring dataFolder) : parent(window), folder(std::move(dataFolder)) {
    // One table for both interfaces: ICoreWebView2_2's first slots are ICoreWebView2's.
    // ICoreWebView2_14's table, whose first slots are ICoreWebView2_2's and ICoreWebView2's.
    static const wv::ICoreWebView2_18Vtbl vtbl = [] {
      auto table = unimplemented<wv::ICoreWebView2_18Vtbl>();
      auto& v = table.webView14.webView2;
      v.webView.QueryInterface = &queryWebView;
      v.webView.AddRef = &addRef;
      v.webView.Release = &release;
      v.webView.get_Settings = &settings;
      v.webView.get_Source = &sourceOf;
      v.webView.Navigate = &navigate;
      v.webView.add_ProcessFailed = &addFailedHandler;
      v.webView.add_ContentLoading = &addLoadingHandler;
      v.webView.AddScriptToExecuteOnDocumentCreated = &addStartupScript;
      v.webView.ExecuteScript = &executeScript;
      v.webView.add_WebMessageReceived = &addMessageHandler;
      v.webView.add_PermissionRequested = reinterpret_cast<void*>(&addPermissionHandler);
      v.webView.add_ScriptDialogOpening = reinterpret_cast<void*>(&addScriptDialogHandler);
      v.add_WebResourceResponseReceived = &addResponseHandler;
      table.webView14.add_DownloadStarting = reinterpret_cast<void*>(&addDownloadHandler);
      table.webView14.add_BasicAuthenticationRequested =
          reinterpret_cast<void*>(&addAuthenticationHandler);
      standin::navigation::install(table);
      return table;
    }();
    lpVtbl = &vtbl.webView14.webView2.webView;
    std::lock_guard<std::mutex> lock(webViewsMutex);
    webViews[parent] = this;
  }
  ~WebView() {
    // The runtime's objects are apartment-bound: say on which thread the last reference went.
    record(L"webview released on thread " + threadText());
    if (onMessage != nullptr) onMessage->lpVtbl->Release(onMessage);
    if (onPermission != nullptr) onPermission->lpVtbl->Release(onPermission);
    if (onDownload != nullptr) onDownload->lpVtbl->Release(onDownload);
    if (onAuthentication != nullptr) onAuthentication->lpVtbl->Release(onAuthentication);
    if (onLoading != nullptr) onLoading->lpVtbl->Release(onLoading);
    if (onFailed != nullptr) onFailed->lpVtbl->Release(onFailed);
    if (onResponse != nullptr) onResponse->lpVtbl->Release(onResponse);
    if (onScriptDialog != nullptr) onScriptDialog->lpVtbl->Release(onScriptDialog);
    standin::navigation::forget(this);
    standin::notifications::forget(this);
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
    c.hInstance = thisModule();
    c.lpszClassName = L"VeskStandinBrowser";
    return RegisterClassExW(&c);
  }();
  return CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(windowClass)), L"",
                         WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr, thisModule(), nullptr);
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
    self(p)->webView->browser = nullptr;  // closed: it reports nothing more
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
  // Only the interfaces the runtime has: ICoreWebView2Controller and (one table for both, its
  // first slots are the other's) ICoreWebView2Controller4.
  static HRESULT STDMETHODCALLTYPE queryController(wv::ICoreWebView2Controller* p, REFIID iid,
                                                   void** out) {
    if (!IsEqualGUID(iid, wv::kIidUnknown) && !IsEqualGUID(iid, kIidController) &&
        !IsEqualGUID(iid, wv::kIidController4)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    addRef(p);
    *out = p;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE allowExternalDrop(wv::ICoreWebView2Controller* p, BOOL on) {
    if (closed(p)) return refuse(L"external drop");
    record(L"external drop " + std::to_wstring(on));
    self(p)->webView->externalDrop = on != FALSE;
    return S_OK;
  }
  struct Table {
    wv::ICoreWebView2ControllerVtbl controller;
    wv::UnusedSlot controller2To4[11];  // get_DefaultBackgroundColor to get_AllowExternalDrop
    HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(wv::ICoreWebView2Controller*, BOOL);
  };
  static_assert(offsetof(Table, put_AllowExternalDrop) ==
                offsetof(wv::ICoreWebView2Controller4Vtbl, put_AllowExternalDrop));
  Controller(HWND parent, const std::wstring& folder)
      : webView(new WebView(parent, folder)), browser(makeBrowserWindow(parent)) {
    webView->browser = browser;
    static const Table vtbl = [] {
      auto v = unimplemented<Table>();
      v.controller.QueryInterface = &queryController;
      v.controller.AddRef = &addRef;
      v.controller.Release = &release;
      v.controller.put_IsVisible = &visible;
      v.controller.put_Bounds = &bounds;
      v.controller.MoveFocus = &moveFocus;
      v.controller.NotifyParentWindowPositionChanged = &moved;
      v.controller.Close = &close;
      v.controller.get_CoreWebView2 = &coreWebView;
      v.put_AllowExternalDrop = &allowExternalDrop;
      return v;
    }();
    lpVtbl = &vtbl.controller;
  }
  ~Controller() {
    record(L"controller released on thread " + threadText());
    WebView::release(webView);
  }
};

// A controller creation under way; its browser process may fail before it completes.
struct PendingCreation {
  HWND parent;
  std::wstring folder;
  bool browserEnded = false;
};
std::mutex pendingMutex;
std::vector<std::shared_ptr<PendingCreation>> pendingCreations;

struct Environment;
// The live environments, for their BrowserProcessExited.
std::mutex environmentsMutex;
std::vector<Environment*> environments;

struct BrowserExitedArgs {
  struct Vtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(BrowserExitedArgs*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(BrowserExitedArgs*);
    ULONG(STDMETHODCALLTYPE* Release)(BrowserExitedArgs*);
    void* get_BrowserProcessExitKind;
    void* get_BrowserProcessId;
  };
  const Vtbl* lpVtbl;
  static ULONG STDMETHODCALLTYPE one(BrowserExitedArgs*) { return 1; }
  BrowserExitedArgs() {
    static const Vtbl vtbl = [] {
      auto v = unimplemented<Vtbl>();
      v.AddRef = &one;
      v.Release = &one;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

// The environment answers QueryInterface only for what it is: ICoreWebView2Environment and, on
// a runtime that has it, ICoreWebView2Environment5 (the same table, grown to its slots).
struct Environment : wv::ICoreWebView2Environment {
  std::atomic<ULONG> references{1};
  std::wstring folder;
  HWND thread = laterWindow();
  std::vector<wv::ICoreWebView2BrowserProcessExitedEventHandler*> onExited;

  static Environment* self(void* p) { return static_cast<Environment*>(p); }
  static HRESULT STDMETHODCALLTYPE queryInterface(wv::ICoreWebView2Environment* p, REFIID iid,
                                                  void** out) {
    const bool known =
        IsEqualGUID(iid, wv::kIidUnknown) || IsEqualGUID(iid, wv::kIidEnvironment) ||
        (IsEqualGUID(iid, wv::kIidEnvironment5) && !settingPresent(L"VESK_STANDIN_NO_EXIT_EVENT"));
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    addRef(p);
    *out = p;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(wv::ICoreWebView2Environment* p) {
    return ++self(p)->references;
  }
  static ULONG STDMETHODCALLTYPE release(wv::ICoreWebView2Environment* p) {
    const ULONG left = --self(p)->references;
    if (left == 0) delete self(p);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE addExitHandler(
      wv::ICoreWebView2Environment5* p, wv::ICoreWebView2BrowserProcessExitedEventHandler* handler,
      wv::EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    self(p)->onExited.push_back(handler);
    token->value = static_cast<std::int64_t>(self(p)->onExited.size());
    return S_OK;
  }
  // On the environment's thread: its browser process has gone.
  void browserExited() {
    if (onExited.empty()) return;
    record(L"browser exited " + folder);
    BrowserExitedArgs args;
    for (auto* handler : onExited) {
      handler->lpVtbl->Invoke(
          handler, this, reinterpret_cast<wv::ICoreWebView2BrowserProcessExitedEventArgs*>(&args));
    }
  }
  static HRESULT STDMETHODCALLTYPE
  createController(wv::ICoreWebView2Environment* p, HWND parent,
                   wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    record(L"controller " + std::to_wstring(reinterpret_cast<std::uintptr_t>(parent)));
    done->lpVtbl->AddRef(done);
    auto pending = std::make_shared<PendingCreation>(PendingCreation{parent, self(p)->folder});
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      pendingCreations.push_back(pending);
    }
    const auto complete = [done, pending] {
      {
        std::lock_guard<std::mutex> lock(pendingMutex);
        pendingCreations.erase(
            std::find(pendingCreations.begin(), pendingCreations.end(), pending));
      }
      const std::wstring window =
          std::to_wstring(reinterpret_cast<std::uintptr_t>(pending->parent));
      if (failsNow(L"controller")) {
        record(L"controller failed " + window);
        done->lpVtbl->Invoke(done, kControllerFailure, nullptr);
      } else {
        Controller* controller = new Controller(pending->parent, pending->folder);
        if (pending->browserEnded) {
          // Made before its browser process failed: it has ended with it, and says so.
          record(L"controller made " + window + L" ended");
          controller->webView->closed = true;
          controller->webView->reportLater(wv::kBrowserProcessExited);
        } else {
          record(L"controller made " + window);
        }
        done->lpVtbl->Invoke(done, S_OK, controller);
        Controller::release(controller);
      }
      done->lpVtbl->Release(done);
    };
    const UINT delay = numberSetting(L"VESK_STANDIN_CONTROLLER_DELAY_MS", 0);
    if (delay > 0) {
      scheduleAfter(laterWindow(), delay, complete);
    } else {
      schedule(complete);
    }
    return S_OK;
  }
  explicit Environment(std::wstring dataFolder) : folder(std::move(dataFolder)) {
    // One table for both interfaces: Environment5's first slots are Environment's.
    static const wv::ICoreWebView2Environment5Vtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2Environment5Vtbl>();
      v.QueryInterface = reinterpret_cast<decltype(v.QueryInterface)>(&queryInterface);
      v.AddRef = reinterpret_cast<decltype(v.AddRef)>(&addRef);
      v.Release = reinterpret_cast<decltype(v.Release)>(&release);
      v.CreateCoreWebView2Controller = reinterpret_cast<void*>(&createController);
      v.add_BrowserProcessExited = &addExitHandler;
      return v;
    }();
    lpVtbl = reinterpret_cast<const wv::ICoreWebView2EnvironmentVtbl*>(&vtbl);
    std::lock_guard<std::mutex> lock(environmentsMutex);
    environments.push_back(this);
  }
  ~Environment() {
    for (auto* handler : onExited) handler->lpVtbl->Release(handler);
    std::lock_guard<std::mutex> lock(environmentsMutex);
    environments.erase(std::find(environments.begin(), environments.end(), this));
  }
};

// The browser of `window`, or null; the caller is on the window's thread, so it stays.
WebView* webViewOf(HWND window) {
  std::lock_guard<std::mutex> lock(webViewsMutex);
  const auto found = webViews.find(window);
  return found == webViews.end() ? nullptr : found->second;
}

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
    if (folderBusy(folder)) {
      record(L"environment failed in use");
      done->lpVtbl->Invoke(done, kInUse, nullptr);
    } else if (failsNow(L"environment")) {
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

// From now on, the response to a request for `address` has these headers ("Name: value" lines
// separated by "\n"; null or empty: none).
__declspec(dllexport) void standinServe(const wchar_t* address, const wchar_t* headers) {
  std::lock_guard<std::mutex> lock(servedMutex);
  served[address] = standin::headerLines(headers != nullptr ? headers : L"");
}

// From now on a navigation's response event comes in this order (0: before its document
// starts, 1: right after it started, 2: held until standinReleaseResponses); 0 at start.
__declspec(dllexport) void standinResponseOrder(int order) { responseOrder = order; }

// The held responses of the browser in `window` arrive now, oldest first; on the window's
// thread. Fails when the window has no browser.
__declspec(dllexport) HRESULT standinReleaseResponses(HWND window) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed) return E_FAIL;
  std::vector<std::wstring> held = std::move(webView->heldResponses);
  webView->heldResponses.clear();
  for (const std::wstring& address : held) webView->respond(address);
  return S_OK;
}

// From now on a navigation to `address` (without fragment) fails as when its server cannot be
// reached: the runtime's error page loads in its place (ContentLoading with IsErrorPage).
__declspec(dllexport) void standinUnreachable(const wchar_t* address) {
  std::lock_guard<std::mutex> lock(servedMutex);
  unreachableAddresses.insert(address);
}

// The browser in `window` receives a response for `uri` with `headers` (as standinServe), as
// for a fetch of its page; on the window's thread. Fails when the window has no browser.
__declspec(dllexport) HRESULT
    standinResponse(HWND window, const wchar_t* uri, const wchar_t* headers) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed) return E_FAIL;
  webView->respond(uri, standin::headerLines(headers != nullptr ? headers : L""));
  return S_OK;
}

// The page in the browser of `window` posts a message (text null: something that is not a
// string) from the document at `source` (null: the top document's own address). The host's
// handler runs at once; on the window's thread. Fails when there is no document to send it.
__declspec(dllexport) HRESULT
    standinPageMessage(HWND window, const wchar_t* source, const wchar_t* text) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed || webView->onMessage == nullptr ||
      webView->document.empty()) {
    return E_FAIL;
  }
  MessageArgs args(source != nullptr ? source : webView->document, text != nullptr ? text : L"");
  args.isText = text != nullptr;
  return webView->onMessage->lpVtbl->Invoke(webView->onMessage, webView, &args);
}
}

// The page in `window` (or a frame of it) navigates to `uri`, as a click (userInitiated) or a
// script would; `uri` may name the steps of a redirect chain, one per line, each a further
// NavigationStarting of the same navigation id with IsRedirected, as the runtime asks before it
// follows each redirect. A navigation of the window that goes on brings the last step's
// response, its document and NavigationCompleted; one that fails (status: a
// COREWEBVIEW2_WEB_ERROR_STATUS, 0 for none) shows the runtime's error page and completes
// unsuccessfully; a cancelled one completes with OPERATION_CANCELED. One to a scheme of the
// system's raises LaunchingExternalUriScheme (webview2_standin_navigation_win.h). 1: made (or
// handed to the scheme's launch), 0: cancelled, E_FAIL: no browser. On the window's thread.
extern "C" __declspec(dllexport) HRESULT
    standinPageNavigates(HWND window, const wchar_t* uri, BOOL userInitiated, BOOL frame,
                         int status) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed) return E_FAIL;
  std::vector<std::wstring> steps;
  for (std::wstring rest = uri;;) {
    const size_t end = rest.find(L'\n');
    steps.push_back(rest.substr(0, end));
    if (end == std::wstring::npos) break;
    rest = rest.substr(end + 1);
  }
  if (frame) {
    if (standin::navigation::startingFrame(webView, steps.front(), userInitiated != FALSE))
      return 0;
    if (standin::navigation::isExternalScheme(steps.front())) {
      if (userInitiated) {
        standin::navigation::launchingExternalScheme(webView, steps.front(), true,
                                                     webView->document);
      } else {
        record(L"external scheme blocked " + steps.front());
      }
    }
    return 1;
  }
  const unsigned long long id = ++webView->navigations;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (standin::navigation::starting(webView, steps[i], id, i == 0 && userInitiated != FALSE,
                                      i > 0)) {
      standin::navigation::completed(webView, id, false, kOperationCanceled);
      return 0;
    }
  }
  const std::wstring& address = steps.back();
  if (standin::navigation::isExternalScheme(address)) {
    // Handed to the scheme's program (or not): no document of its own, the page stays.
    standin::navigation::launchingExternalScheme(
        webView, address, steps.size() == 1 && userInitiated != FALSE, webView->document);
    standin::navigation::completed(webView, id, false, kConnectionAborted);
    return 1;
  }
  if (status != 0) {
    webView->startContent(address, true);
    standin::navigation::completed(webView, id, false, status);
    return 1;
  }
  webView->respond(address);
  record(L"document " + address);
  webView->startContent(address, false);
  standin::navigation::completed(webView, id, true, 0);
  return 1;
}

// The server of the window's navigation under way to `uri` presents a certificate the browser
// cannot verify (status: its COREWEBVIEW2_WEB_ERROR_STATUS). As the runtime documents it, the
// navigation first completes unsuccessfully with that status, then ServerCertificateErrorDetected
// asks what to do; the action the host chose is recorded ("certificate action N"), and only
// ALWAYS_ALLOW would load the page. On the window's thread.
extern "C" __declspec(dllexport) HRESULT
    standinCertificateError(HWND window, const wchar_t* uri, int status) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed) return E_FAIL;
  const unsigned long long id = ++webView->navigations;
  if (standin::navigation::starting(webView, uri, id, false, false)) return 0;
  webView->startContent(uri, true);
  standin::navigation::completed(webView, id, false, status);
  return standin::navigation::certificateError(webView, uri, status) ==
                 wv::kCertificateErrorAlwaysAllow
             ? 1
             : 0;
}

// The page in `window` asks for a new window (window.open, target=_blank); 1 when the host
// handled it, 0 when the runtime would have opened its popup. On the window's thread.
extern "C" __declspec(dllexport) HRESULT
    standinNewWindow(HWND window, const wchar_t* uri, BOOL userInitiated) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed) return E_FAIL;
  return standin::navigation::newWindow(webView, uri, userInitiated != FALSE) ? 1 : 0;
}

// The technician drags `uri` from outside the browser (a file from the desktop: its file:///
// address; a link: its text/uri-list) and drops it onto the page in `window`. With
// AllowExternalDrop FALSE the browser takes no drop from outside: nothing reaches the page. With
// TRUE the page gets it as a DOM drop ("page drop" in the record) when its drop handler takes it
// (`pageTakesDrops`, its preventDefault); a drop the page does not take the engine opens at the
// dropped address in a new foreground tab, which the runtime raises as NewWindowRequested (the
// runtime's maintainers' tracker says so; its reference does not): IsUserInitiated TRUE, the
// drop being the user's gesture, and unhandled the runtime opens its own window at that address.
// 1: the page got the drop, 0: it did not. On the window's thread.
extern "C" __declspec(dllexport) HRESULT
    standinDropOnPage(HWND window, const wchar_t* uri, BOOL pageTakesDrops) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed || uri == nullptr) return E_FAIL;
  if (!webView->externalDrop) {
    record(std::wstring(L"drop refused ") + uri);
    return 0;
  }
  if (pageTakesDrops) {
    record(std::wstring(L"page drop ") + uri);
    return 1;
  }
  standin::navigation::newWindow(webView, uri, true);
  return 0;
}

// LaunchingExternalUriScheme alone for `uri`, asked by the top document: the runtime raises it
// only inside a navigation whose NavigationStarting went on (standinPageNavigates does that);
// this reaches the host's handler of it also where its navigation handler stops every such
// navigation first. 1 when the host cancelled the launch, 0 when the runtime would ask the user.
// On the window's thread.
extern "C" __declspec(dllexport) HRESULT
    standinLaunchExternalScheme(HWND window, const wchar_t* uri, BOOL userInitiated) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed) return E_FAIL;
  return standin::navigation::launchingExternalScheme(webView, uri, userInitiated != FALSE,
                                                      webView->document)
             ? 1
             : 0;
}

// A process of the browser in `window` fails (kind: a ProcessFailedKind); on the window's thread.
// The runtime reports it later through the message queue of each view's thread. The browser
// process serves every view of the same user-data folder: all of them are closed at once and
// each is told, creations under way end with it, and the folder stays in use for a while; the
// page's process ends only this view's document; a page that does not respond is reported
// until standinPageAnswers; the other kinds change nothing the host could see. Fails when the
// window has no browser.
// A page (or a frame) at `uri` asks for permission `kind`; the event is raised on the calling
// thread, as the runtime raises it on the view's. `hasArgs3` 0: a runtime without SavesInProfile.
extern "C" __declspec(dllexport) HRESULT
    standinPermissionRequest(HWND window, const wchar_t* uri, int kind, int hasArgs3) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed) return E_FAIL;
  record(standin::raisePermission(webView->onPermission, webView, uri != nullptr ? uri : L"", kind,
                                  hasArgs3 != 0));
  return S_OK;
}

// A download of `uri` starts in the browser of `window`, suggested as `suggestedName` in the
// user's Downloads folder; when it is not cancelled, `contents` is written where it goes (none:
// the download is still under way). A
// challenge for `uri` asks for a login. Both are raised on the calling thread.
extern "C" __declspec(dllexport) HRESULT
    standinDownload(HWND window, const wchar_t* uri, const wchar_t* suggestedName,
                    const char* contents) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed || uri == nullptr || suggestedName == nullptr)
    return E_FAIL;
  record(standin::raiseDownload(webView->onDownload, webView, uri, suggestedName, contents));
  return S_OK;
}

// A page at `uri` in the browser of `window` calls alert, confirm or prompt, or asks
// beforeunload (kind 0 to 3, standin::raiseScriptDialog); raised on the calling thread.
extern "C" __declspec(dllexport) HRESULT
    standinScriptDialog(HWND window, const wchar_t* uri, int kind, const wchar_t* message,
                        const wchar_t* defaultText) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed || uri == nullptr) return E_FAIL;
  const std::wstring raised = standin::raiseScriptDialog(
      webView->onScriptDialog, webView, uri, kind, message != nullptr ? message : L"",
      defaultText != nullptr ? defaultText : L"", webView->documentHasRuntimeDialogs);
  if (!raised.empty()) record(raised);
  return S_OK;
}

// A page of `origin` in the browser of `window` shows a notification
// (standin::notifications::raise); raised on the calling thread.
extern "C" __declspec(dllexport) HRESULT
    standinNotification(HWND window, const wchar_t* origin, const wchar_t* title,
                        const wchar_t* body) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed || origin == nullptr) return E_FAIL;
  record(standin::notifications::raise(webView, origin, title != nullptr ? title : L"",
                                       body != nullptr ? body : L""));
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT standinAuthentication(HWND window, const wchar_t* uri) {
  WebView* webView = webViewOf(window);
  if (webView == nullptr || webView->closed || uri == nullptr) return E_FAIL;
  record(standin::raiseAuthentication(webView->onAuthentication, webView, uri));
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT standinFailProcess(HWND window, int kind) {
  std::vector<WebView*> failed;
  std::wstring folder;
  {
    std::lock_guard<std::mutex> lock(webViewsMutex);
    const auto found = webViews.find(window);
    if (found == webViews.end() || found->second->closed) return E_FAIL;
    WebView* webView = found->second;
    folder = webView->folder;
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
  if (kind == wv::kBrowserProcessExited) {
    const UINT busy = numberSetting(L"VESK_STANDIN_BUSY_MS", 300);
    {
      std::lock_guard<std::mutex> lock(foldersMutex);
      busyUntil[folder] = GetTickCount64() + busy;
    }
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      for (const auto& pending : pendingCreations) {
        if (pending->folder == folder) pending->browserEnded = true;
      }
    }
    // Once the old process has released the folder, each environment of it says so, on its
    // own thread.
    std::lock_guard<std::mutex> lock(environmentsMutex);
    for (Environment* environment : environments) {
      if (environment->folder != folder) continue;
      Environment::addRef(environment);
      // (A tick after the hold, so no creation the word allows meets the folder in use.)
      scheduleAfter(environment->thread, busy + 32, [environment] {
        environment->browserExited();
        Environment::release(environment);
      });
    }
  }
  for (WebView* each : failed) {
    // The page is gone at once; the host hears of it later.
    if (kind == wv::kRenderProcessExited || kind == wv::kBrowserProcessExited) {
      if (each->thread == laterWindow()) each->document.clear();
      ++each->renderEpoch;
      each->hanging = false;
      each->waiting.clear();
    }
    const bool newHang = kind == wv::kRenderProcessUnresponsive && !each->hanging;
    if (kind == wv::kRenderProcessUnresponsive) each->hanging = true;
    each->reportLater(kind);
    if (newHang) each->repeatHangReport();
    WebView::release(each);
  }
  return S_OK;
}

// The page in the browser of `window` answers again after it stopped responding: the reports
// end, and its scripts and navigations that waited go on. On the window's thread.
extern "C" __declspec(dllexport) HRESULT standinPageAnswers(HWND window) {
  WebView* webView = nullptr;
  {
    std::lock_guard<std::mutex> lock(webViewsMutex);
    const auto found = webViews.find(window);
    if (found == webViews.end() || !found->second->hanging) return E_FAIL;
    webView = found->second;
  }
  record(L"page answers " + std::to_wstring(reinterpret_cast<std::uintptr_t>(window)));
  webView->answerAgain();
  return S_OK;
}
