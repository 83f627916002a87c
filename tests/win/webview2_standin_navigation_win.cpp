/*
 * Keeps the host's navigation handlers for each browser and calls them when an event is raised.
 * install puts the add functions into the browser's table; they store handlers in a map shared by
 * all browsers under one mutex, and forget releases them again. A raising function takes a copy of
 * the browser's handlers, builds the event arguments on its stack, invokes the handler and then
 * reads back what the host wrote into them. That answer (cancel, handled or an action) is the
 * return value, and recordEvent notes it for the tests to see.
 */
#include "webview2_standin_navigation_win.h"

#include <map>
#include <mutex>
#include <utility>

#include "standin_com_win.h"
#include "webview2_standin_responses_win.h"

namespace standin::navigation {
namespace {

// One slot for each event. A pointer that is not null stands for one reference, taken in keep and
// given back when the handler is replaced or in forget.
struct Handlers {
  wv::ICoreWebView2NavigationStartingEventHandler* starting = nullptr;
  wv::ICoreWebView2NavigationStartingEventHandler* frameStarting = nullptr;
  wv::ICoreWebView2NavigationCompletedEventHandler* completed = nullptr;
  wv::ICoreWebView2NewWindowRequestedEventHandler* newWindow = nullptr;
  wv::ICoreWebView2ServerCertificateErrorDetectedEventHandler* certificate = nullptr;
  wv::ICoreWebView2LaunchingExternalUriSchemeEventHandler* externalScheme = nullptr;
};

// Guards the map and its slots. It is not held during Invoke: std::mutex is not recursive, so a
// handler that registers another one from inside an event would otherwise lock it twice.
std::mutex handlersMutex;
// The key is a bare pointer that does not keep the browser alive. An entry left behind would be
// found by a later browser at the same address, so forget has to run when a browser goes.
std::map<wv::ICoreWebView2*, Handlers> handlers;

template <class Handler>
void keep(Handler*& slot, Handler* handler) {
  // AddRef comes before Release: if the same handler is registered again and the slot holds its
  // last reference, the other order would destroy it before it is stored.
  handler->lpVtbl->AddRef(handler);
  if (slot != nullptr) slot->lpVtbl->Release(slot);
  slot = handler;
}

Handlers handlersOf(wv::ICoreWebView2* webView) {
  std::lock_guard<std::mutex> lock(handlersMutex);
  // A browser without an entry gets one with null slots here, so the raising functions test the
  // pointer they need.
  return handlers[webView];
}

// The shared body of the registrations; the pointer to member picks the slot. A second handler for
// an event replaces the first instead of joining it.
template <class Handler>
HRESULT STDMETHODCALLTYPE add(wv::ICoreWebView2Navigating* p, Handler* handler,
                              wv::EventRegistrationToken* token, Handler* Handlers::*which) {
  // Checked before the map is touched, so a refused call leaves the earlier handler in place.
  if (handler == nullptr || token == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(handlersMutex);
  // The cast changes the type and not the address, so the key equals the pointer the raising
  // functions look up.
  keep(handlers[reinterpret_cast<wv::ICoreWebView2*>(p)].*which, handler);
  // The same value for each registration: the token does not tell handlers apart.
  token->value = 10;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE addStarting(wv::ICoreWebView2Navigating* p,
                                      wv::ICoreWebView2NavigationStartingEventHandler* h,
                                      wv::EventRegistrationToken* token) {
  return add(p, h, token, &Handlers::starting);
}
// Takes the same handler type as addStarting, so the compiler would not notice a mix-up; the slot
// named here alone separates frame events from window events.
HRESULT STDMETHODCALLTYPE addFrameStarting(wv::ICoreWebView2Navigating* p,
                                           wv::ICoreWebView2NavigationStartingEventHandler* h,
                                           wv::EventRegistrationToken* token) {
  return add(p, h, token, &Handlers::frameStarting);
}
HRESULT STDMETHODCALLTYPE addCompleted(wv::ICoreWebView2Navigating* p,
                                       wv::ICoreWebView2NavigationCompletedEventHandler* h,
                                       wv::EventRegistrationToken* token) {
  return add(p, h, token, &Handlers::completed);
}
HRESULT STDMETHODCALLTYPE addCertificate(
    wv::ICoreWebView2_14* p, wv::ICoreWebView2ServerCertificateErrorDetectedEventHandler* h,
    wv::EventRegistrationToken* token) {
  // This interface pointer is the browser's own, so going through the other type still leads to
  // the same map entry.
  return add(reinterpret_cast<wv::ICoreWebView2Navigating*>(p), h, token, &Handlers::certificate);
}
HRESULT STDMETHODCALLTYPE addExternalScheme(
    wv::ICoreWebView2_18* p, wv::ICoreWebView2LaunchingExternalUriSchemeEventHandler* h,
    wv::EventRegistrationToken* token) {
  return add(reinterpret_cast<wv::ICoreWebView2Navigating*>(p), h, token,
             &Handlers::externalScheme);
}
HRESULT STDMETHODCALLTYPE addNewWindow(wv::ICoreWebView2Navigating* p,
                                       wv::ICoreWebView2NewWindowRequestedEventHandler* h,
                                       wv::EventRegistrationToken* token) {
  return add(p, h, token, &Handlers::newWindow);
}

// Event arguments live on the stack of the raising call, as the host must not keep them.
struct StartingArgs : wv::ICoreWebView2NavigationStartingEventArgs {
  std::wstring uri;
  // cancel starts as FALSE, so a handler that does not call put_Cancel lets the navigation go on.
  // With several calls the last one counts.
  BOOL user, redirected, cancel = FALSE;
  unsigned long long id;
  // The downcast holds because the functions that use it are reached through the table that this
  // struct's constructor sets.
  static StartingArgs* self(wv::ICoreWebView2NavigationStartingEventArgs* p) {
    return static_cast<StartingArgs*>(p);
  }
  StartingArgs(std::wstring address, bool userInitiated, bool redirect, unsigned long long nav)
      : uri(std::move(address)), user(userInitiated), redirected(redirect), id(nav) {
    // Filled on the first construction and shared afterwards. The lambdas capture nothing, which
    // is what lets them convert to plain function pointers; they reach the instance through p.
    static const auto table = [] {
      auto v = unimplemented<wv::ICoreWebView2NavigationStartingEventArgsVtbl>();
      // The count is fixed at one, as the lifetime is that of the stack frame: an AddRef by the
      // host does not prolong it.
      v.AddRef = [](wv::ICoreWebView2NavigationStartingEventArgs*) -> ULONG { return 1; };
      v.Release = [](wv::ICoreWebView2NavigationStartingEventArgs*) -> ULONG { return 1; };
      v.get_Uri = [](wv::ICoreWebView2NavigationStartingEventArgs* p, LPWSTR* out) {
        return copyText(self(p)->uri, out);
      };
      v.get_IsUserInitiated = [](wv::ICoreWebView2NavigationStartingEventArgs* p, BOOL* out) {
        *out = self(p)->user;
        return S_OK;
      };
      v.get_IsRedirected = [](wv::ICoreWebView2NavigationStartingEventArgs* p, BOOL* out) {
        *out = self(p)->redirected;
        return S_OK;
      };
      v.put_Cancel = [](wv::ICoreWebView2NavigationStartingEventArgs* p, BOOL cancel) {
        self(p)->cancel = cancel;
        return S_OK;
      };
      // The caller's id is handed on as it is; a completion raised with the same id lets the host
      // match the two events.
      v.get_NavigationId = [](wv::ICoreWebView2NavigationStartingEventArgs* p, UINT64* out) {
        *out = self(p)->id;
        return S_OK;
      };
      return v;
    }();
    lpVtbl = &table;
  }
};

// Carries results to the host and takes no answer back, hence no setter among the slots filled
// here.
struct CompletedArgs : wv::ICoreWebView2NavigationCompletedEventArgs {
  BOOL success;
  int status;
  unsigned long long id;
  static CompletedArgs* self(wv::ICoreWebView2NavigationCompletedEventArgs* p) {
    return static_cast<CompletedArgs*>(p);
  }
  CompletedArgs(bool ok, int error, unsigned long long nav) : success(ok), status(error), id(nav) {
    static const auto table = [] {
      auto v = unimplemented<wv::ICoreWebView2NavigationCompletedEventArgsVtbl>();
      v.AddRef = [](wv::ICoreWebView2NavigationCompletedEventArgs*) -> ULONG { return 1; };
      v.Release = [](wv::ICoreWebView2NavigationCompletedEventArgs*) -> ULONG { return 1; };
      v.get_IsSuccess = [](wv::ICoreWebView2NavigationCompletedEventArgs* p, BOOL* out) {
        *out = self(p)->success;
        return S_OK;
      };
      v.get_WebErrorStatus = [](wv::ICoreWebView2NavigationCompletedEventArgs* p, int* out) {
        *out = self(p)->status;
        return S_OK;
      };
      v.get_NavigationId = [](wv::ICoreWebView2NavigationCompletedEventArgs* p, UINT64* out) {
        *out = self(p)->id;
        return S_OK;
      };
      return v;
    }();
    lpVtbl = &table;
  }
};

struct CertificateArgs : wv::ICoreWebView2ServerCertificateErrorDetectedEventArgs {
  std::wstring uri;
  int status;
  // Keeps this value when there is no handler, or when the handler returns without calling
  // put_Action.
  int action = wv::kCertificateErrorDefault;
  static CertificateArgs* self(wv::ICoreWebView2ServerCertificateErrorDetectedEventArgs* p) {
    return static_cast<CertificateArgs*>(p);
  }
  CertificateArgs(std::wstring address, int error) : uri(std::move(address)), status(error) {
    using Args = wv::ICoreWebView2ServerCertificateErrorDetectedEventArgs;
    static const auto table = [] {
      auto v = unimplemented<wv::ICoreWebView2ServerCertificateErrorDetectedEventArgsVtbl>();
      v.AddRef = [](Args*) -> ULONG { return 1; };
      v.Release = [](Args*) -> ULONG { return 1; };
      v.get_ErrorStatus = [](Args* p, int* out) {
        *out = self(p)->status;
        return S_OK;
      };
      v.get_RequestUri = [](Args* p, LPWSTR* out) { return copyText(self(p)->uri, out); };
      v.put_Action = [](Args* p, int action) {
        // Stored without a range check; certificateError returns exactly this number.
        self(p)->action = action;
        return S_OK;
      };
      return v;
    }();
    lpVtbl = &table;
  }
};

struct NewWindowArgs : wv::ICoreWebView2NewWindowRequestedEventArgs {
  std::wstring uri;
  // handled starts as FALSE, which newWindow reports as a popup of the runtime.
  BOOL user, handled = FALSE;
  static NewWindowArgs* self(wv::ICoreWebView2NewWindowRequestedEventArgs* p) {
    return static_cast<NewWindowArgs*>(p);
  }
  NewWindowArgs(std::wstring address, bool userInitiated)
      : uri(std::move(address)), user(userInitiated) {
    static const auto table = [] {
      auto v = unimplemented<wv::ICoreWebView2NewWindowRequestedEventArgsVtbl>();
      v.AddRef = [](wv::ICoreWebView2NewWindowRequestedEventArgs*) -> ULONG { return 1; };
      v.Release = [](wv::ICoreWebView2NewWindowRequestedEventArgs*) -> ULONG { return 1; };
      v.get_Uri = [](wv::ICoreWebView2NewWindowRequestedEventArgs* p, LPWSTR* out) {
        return copyText(self(p)->uri, out);
      };
      v.put_Handled = [](wv::ICoreWebView2NewWindowRequestedEventArgs* p, BOOL handled) {
        self(p)->handled = handled;
        return S_OK;
      };
      v.get_IsUserInitiated = [](wv::ICoreWebView2NewWindowRequestedEventArgs* p, BOOL* out) {
        *out = self(p)->user;
        return S_OK;
      };
      return v;
    }();
    lpVtbl = &table;
  }
};

struct ExternalSchemeArgs : wv::ICoreWebView2LaunchingExternalUriSchemeEventArgs {
  std::wstring uri, origin;
  // cancel starts as FALSE, so a handler that stays silent ends in the runtime's prompt.
  BOOL user, cancel = FALSE;
  static ExternalSchemeArgs* self(wv::ICoreWebView2LaunchingExternalUriSchemeEventArgs* p) {
    return static_cast<ExternalSchemeArgs*>(p);
  }
  ExternalSchemeArgs(std::wstring address, std::wstring initiatingOrigin, bool userInitiated)
      : uri(std::move(address)), origin(std::move(initiatingOrigin)), user(userInitiated) {
    using Args = wv::ICoreWebView2LaunchingExternalUriSchemeEventArgs;
    static const auto table = [] {
      auto v = unimplemented<wv::ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl>();
      v.AddRef = [](Args*) -> ULONG { return 1; };
      v.Release = [](Args*) -> ULONG { return 1; };
      v.get_Uri = [](Args* p, LPWSTR* out) { return copyText(self(p)->uri, out); };
      v.get_IsUserInitiated = [](Args* p, BOOL* out) {
        *out = self(p)->user;
        return S_OK;
      };
      v.put_Cancel = [](Args* p, BOOL cancel) {
        self(p)->cancel = cancel;
        return S_OK;
      };
      return v;
    }();
    lpVtbl = &table;
  }
};

}  // namespace

// Overwrites six entries and leaves the others as the caller set them.
void install(wv::ICoreWebView2_18Vtbl& table) {
  table.webView14.add_ServerCertificateErrorDetected = &addCertificate;
  table.add_LaunchingExternalUriScheme = &addExternalScheme;
  // The same slots as ICoreWebView2NavigatingVtbl's, which the static_asserts there pin.
  void** slots = reinterpret_cast<void**>(&table);
  // The index counts pointers from the start of the table, where COM puts QueryInterface at 0; 7
  // is thus the eighth entry. The casts switch off type checking, so each function's signature has
  // to match the slot it goes into.
  slots[7] = reinterpret_cast<void*>(&addStarting);
  slots[15] = reinterpret_cast<void*>(&addCompleted);
  slots[17] = reinterpret_cast<void*>(&addFrameStarting);
  slots[44] = reinterpret_cast<void*>(&addNewWindow);
}

// Takes the entry out under the lock and releases the handlers after it. A Release may destroy a
// handler, and code run by that could come back here and need the mutex.
void forget(wv::ICoreWebView2* webView) {
  Handlers gone;
  {
    std::lock_guard<std::mutex> lock(handlersMutex);
    const auto found = handlers.find(webView);
    // Nothing was stored, or forget has already run: a repeated call does nothing.
    if (found == handlers.end()) return;
    gone = found->second;
    handlers.erase(found);
  }
  // These releases pair with the AddRef in keep. A slot added to Handlers needs a line here too,
  // or its reference would leak.
  if (gone.starting != nullptr) gone.starting->lpVtbl->Release(gone.starting);
  if (gone.frameStarting != nullptr) gone.frameStarting->lpVtbl->Release(gone.frameStarting);
  if (gone.completed != nullptr) gone.completed->lpVtbl->Release(gone.completed);
  if (gone.newWindow != nullptr) gone.newWindow->lpVtbl->Release(gone.newWindow);
  if (gone.certificate != nullptr) gone.certificate->lpVtbl->Release(gone.certificate);
  if (gone.externalScheme != nullptr) gone.externalScheme->lpVtbl->Release(gone.externalScheme);
}

bool starting(wv::ICoreWebView2* webView, const std::wstring& address, unsigned long long id,
              bool userInitiated, bool redirected) {
  const Handlers h = handlersOf(webView);
  // Without a handler no one can object, so the navigation goes on and nothing is recorded.
  if (h.starting == nullptr) return false;
  StartingArgs args(address, userInitiated, redirected, id);
  h.starting->lpVtbl->Invoke(h.starting, webView, &args);
  if (args.cancel) recordEvent(L"navigation cancelled " + address);
  // Compared with FALSE since BOOL is an integer: a host that passes 2 has cancelled as well.
  return args.cancel != FALSE;
}

bool startingFrame(wv::ICoreWebView2* webView, const std::wstring& address, bool userInitiated) {
  const Handlers h = handlersOf(webView);
  if (h.frameStarting == nullptr) return false;
  // Frame events go out as not redirected and with id 0, so the host cannot tie them to a window
  // navigation by id.
  StartingArgs args(address, userInitiated, false, 0);
  h.frameStarting->lpVtbl->Invoke(h.frameStarting, webView, &args);
  if (args.cancel) recordEvent(L"frame navigation cancelled " + address);
  return args.cancel != FALSE;
}

// Reports to the handler alone: unlike the other raising functions it records nothing and returns
// nothing.
void completed(wv::ICoreWebView2* webView, unsigned long long id, bool success, int status) {
  const Handlers h = handlersOf(webView);
  if (h.completed == nullptr) return;
  CompletedArgs args(success, status, id);
  h.completed->lpVtbl->Invoke(h.completed, webView, &args);
}

int certificateError(wv::ICoreWebView2* webView, const std::wstring& uri, int status) {
  const Handlers h = handlersOf(webView);
  // Built even without a handler, because its initial action is then what gets recorded and
  // returned.
  CertificateArgs args(uri, status);
  if (h.certificate != nullptr) h.certificate->lpVtbl->Invoke(h.certificate, webView, &args);
  recordEvent(L"certificate action " + std::to_wstring(args.action));
  return args.action;
}

// Cuts the scheme off before the first colon, lowers its case and looks it up among those the
// runtime loads itself. "Mailto:x" becomes "mailto", is not in the list and gives true; "HTTP:x"
// becomes "http" and gives false.
bool isExternalScheme(const std::wstring& address) {
  const size_t colon = address.find(L':');
  // No colon, or nothing before it, means there is no scheme to hand to a program.
  if (colon == std::wstring::npos || colon == 0) return false;
  std::wstring scheme = address.substr(0, colon);
  for (wchar_t& c : scheme) {
    // Folds the ASCII letters alone, independent of the locale: for L'H' it is 72 - 65 + 97 = 104,
    // L'h'.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  for (const wchar_t* loaded :
       {L"http", L"https", L"about", L"data", L"blob", L"file", L"view-source"}) {
    // Compares whole strings, so a longer name such as "httpx" does not pass for "http".
    if (scheme == loaded) return false;
  }
  return true;
}

bool launchingExternalScheme(wv::ICoreWebView2* webView, const std::wstring& address,
                             bool userInitiated, const std::wstring& document) {
  const Handlers h = handlersOf(webView);
  const size_t authority = document.find(L"://");
  const std::wstring origin = authority == std::wstring::npos
                                  ? std::wstring()
                                  : document.substr(0, document.find(L'/', authority + 3));
  // Needed without a handler too: its cancel is then FALSE, which records the runtime's prompt.
  ExternalSchemeArgs args(address, origin, userInitiated);
  if (h.externalScheme != nullptr) {
    h.externalScheme->lpVtbl->Invoke(h.externalScheme, webView, &args);
  }
  // Not cancelled, the runtime shows its own dialog before it starts the scheme's program.
  recordEvent((args.cancel ? L"external scheme cancelled " : L"runtime prompt ") + address);
  return args.cancel != FALSE;
}

bool newWindow(wv::ICoreWebView2* webView, const std::wstring& address, bool userInitiated) {
  const Handlers h = handlersOf(webView);
  bool handled = false;
  if (h.newWindow != nullptr) {
    NewWindowArgs args(address, userInitiated);
    h.newWindow->lpVtbl->Invoke(h.newWindow, webView, &args);
    // Copied out before args goes out of scope, since the record and the return value below need
    // it.
    handled = args.handled != FALSE;
  }
  // Unhandled, the runtime opens a popup window of its own at any address.
  recordEvent((handled ? L"new window handled " : L"runtime popup ") + address);
  return handled;
}

}  // namespace standin::navigation
