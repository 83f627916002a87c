/*
 * Lets a test raise a web notification on a browser and learn what the host did with it. tearOff
 * gives out a WebView24, a separate object through which the host registers its handler; the
 * handler lands in a map keyed by the browser, not by that object, so it stays registered after
 * the object is released. raise looks the handler up, invokes it with arguments on its stack and
 * turns the flags the host set into a line of text. forget drops the browser's handler.
 */
#include "webview2_standin_notifications_win.h"

#include <atomic>
#include <map>
#include <mutex>

#include "standin_com_win.h"

namespace wv = browserview::webview2;

namespace standin::notifications {
namespace {

// Guards the map; raise and forget let go of it before they call into a handler.
std::mutex handlersMutex;
// One handler for each browser, with a reference held from addHandler until it is replaced or
// forgotten. No entry stays null, which forget relies on.
std::map<wv::ICoreWebView2*, wv::ICoreWebView2NotificationReceivedEventHandler*> handlers;

// Has a count of its own and holds one reference on the browser, so the browser outlives it.
struct WebView24 : wv::ICoreWebView2_24 {
  std::atomic<ULONG> references{1};
  wv::ICoreWebView2* owner;

  static WebView24* self(wv::ICoreWebView2_24* p) { return static_cast<WebView24*>(p); }
  // IUnknown and every other interface are the browser's own.
  static HRESULT STDMETHODCALLTYPE query(wv::ICoreWebView2_24* p, REFIID iid, void** out) {
    if (IsEqualGUID(iid, wv::kIidWebView2_24)) {
      ++self(p)->references;
      *out = p;
      return S_OK;
    }
    // COM compares objects by their IUnknown pointer, so that has to come from the browser for
    // both to count as one object.
    return self(p)->owner->lpVtbl->QueryInterface(self(p)->owner, iid, out);
  }
  static ULONG STDMETHODCALLTYPE addRef(wv::ICoreWebView2_24* p) { return ++self(p)->references; }
  static ULONG STDMETHODCALLTYPE release(wv::ICoreWebView2_24* p) {
    const ULONG left = --self(p)->references;
    if (left == 0) {
      // Before the delete, as owner is read from the object itself.
      self(p)->owner->lpVtbl->Release(self(p)->owner);
      delete self(p);
    }
    return left;
  }
  static HRESULT STDMETHODCALLTYPE
  addHandler(wv::ICoreWebView2_24* p, wv::ICoreWebView2NotificationReceivedEventHandler* handler,
             wv::EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    // Taken before the old handler is released, so registering the same one twice does not destroy
    // it.
    handler->lpVtbl->AddRef(handler);
    std::lock_guard<std::mutex> lock(handlersMutex);
    // A first registration creates the entry with a null pointer, hence the test below.
    auto& slot = handlers[self(p)->owner];
    if (slot != nullptr) slot->lpVtbl->Release(slot);
    slot = handler;
    // The same value for each registration, so it does not tell handlers apart.
    token->value = 8;
    return S_OK;
  }
  explicit WebView24(wv::ICoreWebView2* of) : owner(of) {
    static const wv::ICoreWebView2_24Vtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2_24Vtbl>();
      auto& base = v.webView18.webView14.webView2.webView;
      // The nested table types these slots for the base interface, while the functions take the
      // derived one; the casts bridge that, and the object passed is a WebView24 either way.
      base.QueryInterface = reinterpret_cast<decltype(base.QueryInterface)>(&query);
      base.AddRef = reinterpret_cast<decltype(base.AddRef)>(&addRef);
      base.Release = reinterpret_cast<decltype(base.Release)>(&release);
      v.add_NotificationReceived = &addHandler;
      return v;
    }();
    lpVtbl = &vtbl;
    // Given back in release when the last reference goes.
    owner->lpVtbl->AddRef(owner);
  }
};

struct Notification : wv::ICoreWebView2Notification {
  std::wstring title;
  std::wstring body;
  bool shown = false;
  // Points at the flag in the NotificationArgs that owns this object; it has to be set before
  // reportShown reads through it.
  const BOOL* handled = nullptr;

  static Notification* self(wv::ICoreWebView2Notification* p) {
    return static_cast<Notification*>(p);
  }
  // Serves as AddRef and Release: the count is fixed, as the owner decides the lifetime.
  static ULONG STDMETHODCALLTYPE one(wv::ICoreWebView2Notification*) { return 1; }
  static HRESULT STDMETHODCALLTYPE reportShown(wv::ICoreWebView2Notification* p) {
    // The host has to call put_Handled before ReportShown; in the other order the call is refused
    // and shown stays false.
    if (!*self(p)->handled) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    self(p)->shown = true;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE titleOf(wv::ICoreWebView2Notification* p, LPWSTR* out) {
    return copyText(self(p)->title, out);
  }
  static HRESULT STDMETHODCALLTYPE bodyOf(wv::ICoreWebView2Notification* p, LPWSTR* out) {
    return copyText(self(p)->body, out);
  }
  Notification() {
    static const wv::ICoreWebView2NotificationVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2NotificationVtbl>();
      v.AddRef = &one;
      v.Release = &one;
      v.ReportShown = &reportShown;
      v.get_Title = &titleOf;
      v.get_Body = &bodyOf;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

// Owns the notification, which outlives every reference a handler takes during Invoke.
struct NotificationArgs : wv::ICoreWebView2NotificationReceivedEventArgs {
  std::wstring origin;
  Notification notification;
  BOOL handled = FALSE;

  static NotificationArgs* self(wv::ICoreWebView2NotificationReceivedEventArgs* p) {
    return static_cast<NotificationArgs*>(p);
  }
  static ULONG STDMETHODCALLTYPE one(wv::ICoreWebView2NotificationReceivedEventArgs*) { return 1; }
  static HRESULT STDMETHODCALLTYPE originOf(wv::ICoreWebView2NotificationReceivedEventArgs* p,
                                            LPWSTR* out) {
    return copyText(self(p)->origin, out);
  }
  static HRESULT STDMETHODCALLTYPE notificationOf(wv::ICoreWebView2NotificationReceivedEventArgs* p,
                                                  wv::ICoreWebView2Notification** out) {
    *out = &self(p)->notification;
    return S_OK;
  }
  // Once handled, for good.
  static HRESULT STDMETHODCALLTYPE putHandled(wv::ICoreWebView2NotificationReceivedEventArgs* p,
                                              BOOL handled) {
    // Only going from handled back to unhandled is refused; setting TRUE a second time succeeds.
    if (self(p)->handled && !handled) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    self(p)->handled = handled;
    return S_OK;
  }
  NotificationArgs() {
    static const wv::ICoreWebView2NotificationReceivedEventArgsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2NotificationReceivedEventArgsVtbl>();
      v.AddRef = &one;
      v.Release = &one;
      v.get_SenderOrigin = &originOf;
      v.get_Notification = &notificationOf;
      v.put_Handled = &putHandled;
      return v;
    }();
    lpVtbl = &vtbl;
    // Points into this very object, so it must not be copied or moved: the copy's notification
    // would read the flag of the original.
    notification.handled = &handled;
  }
};

}  // namespace

// The caller receives the reference that a new WebView24 starts with and has to release it.
HRESULT tearOff(wv::ICoreWebView2* webView, void** out) {
  *out = static_cast<wv::ICoreWebView2_24*>(new WebView24(webView));
  return S_OK;
}

void forget(wv::ICoreWebView2* webView) {
  wv::ICoreWebView2NotificationReceivedEventHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(handlersMutex);
    const auto found = handlers.find(webView);
    if (found == handlers.end()) return;
    handler = found->second;
    handlers.erase(found);
  }
  // Not null, since addHandler refuses null. It runs outside the lock because a Release can
  // destroy the handler and run its code.
  handler->lpVtbl->Release(handler);
}

std::wstring raise(wv::ICoreWebView2* webView, const std::wstring& origin,
                   const std::wstring& title, const std::wstring& body) {
  wv::ICoreWebView2NotificationReceivedEventHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(handlersMutex);
    // Uses find and not operator[], which would leave a null entry for forget to trip over.
    const auto found = handlers.find(webView);
    if (found != handlers.end()) handler = found->second;
  }
  NotificationArgs args;
  args.origin = origin;
  args.notification.title = title;
  args.notification.body = body;
  if (handler != nullptr) handler->lpVtbl->Invoke(handler, webView, &args);
  // With origin O and title T, an unhandled notification gives "notification O T runtime UI"; the
  // body is passed to the handler but left out of the text.
  const std::wstring what = L"notification " + origin + L" " + title;
  if (!args.handled) return what + L" runtime UI";
  // shown implies handled, as reportShown refuses before that and handled cannot be taken back.
  return what + (args.notification.shown ? L" handled shown" : L" handled");
}

}  // namespace standin::notifications
