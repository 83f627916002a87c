#pragma once
// Helpers over the runtime's COM interfaces: an owning reference and completion or event
// handlers made from C++ functions. Windows only: part of the Windows host, whose view is
// webview2_view_win.h; the interfaces are webview2_com_win.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "browserview/webview2/webview2_com_win.h"
#include "core/win32_win.h"

namespace browserview::webview2 {

// A failed call as the unsigned code the log lines show.
inline std::uint32_t code(HRESULT result) { return static_cast<std::uint32_t>(result); }

// A text the runtime handed out (CoTaskMemAlloc), converted and freed; empty for none.
inline std::string takeText(LPWSTR text) {
  if (text == nullptr) return std::string();
  std::string converted = core::win::fromWide(text);
  CoTaskMemFree(text);
  return converted;
}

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
    if (IsEqualGUID(iid, kIidUnknown) || IsEqualGUID(iid, self(p)->iid_)) {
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

  static constexpr HandlerVtbl<Interface, Args...> kVtbl = {&queryInterface, &addRef, &release,
                                                            &invoke};
  const GUID iid_;
  Function fn_;
  std::atomic<ULONG> references_{1};
};

using EnvironmentHandler = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, ICoreWebView2Environment*>;
using ControllerHandler = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  HRESULT, ICoreWebView2Controller*>;
using MessageHandler = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                               ICoreWebView2WebMessageReceivedEventArgs*>;
using ContentLoadingHandler = Handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                                      ICoreWebView2ContentLoadingEventArgs*>;
using ProcessFailedHandler = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                     ICoreWebView2ProcessFailedEventArgs*>;
using BrowserExitedHandler =
    Handler<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
            ICoreWebView2BrowserProcessExitedEventArgs*>;
using ScriptHandler = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using StartupScriptHandler =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;

}  // namespace browserview::webview2
