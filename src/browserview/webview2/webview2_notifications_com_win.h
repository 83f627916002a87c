#pragma once
// The runtime's NotificationReceived event (ICoreWebView2_24, runtimes from 1.0.2739 on) and the
// notification it names, as far as the host reads them, declared from the runtime's reference
// documentation in the manner of webview2_com_win.h: every slot up to the last one called, in
// the documented order, pinned by the static_asserts below. Windows only; used by
// webview2/page_notifications_win.cpp.

#include <functional>
#include <string>

#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_com_win.h"
#include "browserview/webview2/webview2_navigation_com_win.h"

namespace browserview::webview2 {

struct ICoreWebView2_24;
struct ICoreWebView2Notification;
struct ICoreWebView2NotificationReceivedEventArgs;
struct ICoreWebView2NotificationReceivedEventHandler;

// ICoreWebView2_18's table, then _18's remove_LaunchingExternalUriScheme, _19's
// MemoryUsageTargetLevel (get/put), _20's get_FrameId, _21's ExecuteScriptWithResult, _22's two
// filter calls, _23's PostWebMessageAsJsonWithAdditionalObjects, and _24's event. Without a
// handler the runtime shows a notification the page may show (its permission) in its own way.
struct ICoreWebView2_24Vtbl {
  ICoreWebView2_18Vtbl webView18;  // up to add_LaunchingExternalUriScheme (117)
  UnusedSlot remove_LaunchingExternalUriScheme;
  UnusedSlot get_MemoryUsageTargetLevel;  // ICoreWebView2_19
  UnusedSlot put_MemoryUsageTargetLevel;
  UnusedSlot get_FrameId;                                             // ICoreWebView2_20
  UnusedSlot ExecuteScriptWithResult;                                 // ICoreWebView2_21
  UnusedSlot AddWebResourceRequestedFilterWithRequestSourceKinds;     // ICoreWebView2_22
  UnusedSlot RemoveWebResourceRequestedFilterWithRequestSourceKinds;  //
  UnusedSlot PostWebMessageAsJsonWithAdditionalObjects;               // ICoreWebView2_23
  HRESULT(STDMETHODCALLTYPE* add_NotificationReceived)
  (ICoreWebView2_24*, ICoreWebView2NotificationReceivedEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2_24 {
  const ICoreWebView2_24Vtbl* lpVtbl;
};

// The page's notification, up to its title.
struct ICoreWebView2NotificationVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Notification*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Notification*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Notification*);
  UnusedSlot add_CloseRequested;
  UnusedSlot remove_CloseRequested;
  // Tells the page its notification is shown (its "show" event); only once Handled is TRUE.
  HRESULT(STDMETHODCALLTYPE* ReportShown)(ICoreWebView2Notification*);
  UnusedSlot ReportClicked;
  UnusedSlot ReportClosed;
  HRESULT(STDMETHODCALLTYPE* get_Body)(ICoreWebView2Notification*, LPWSTR* body);
  UnusedSlot get_Direction;
  UnusedSlot get_Language;
  UnusedSlot get_Tag;
  UnusedSlot get_IconUri;
  HRESULT(STDMETHODCALLTYPE* get_Title)(ICoreWebView2Notification*, LPWSTR* title);
};
struct ICoreWebView2Notification {
  const ICoreWebView2NotificationVtbl* lpVtbl;
};

struct ICoreWebView2NotificationReceivedEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2NotificationReceivedEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2NotificationReceivedEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2NotificationReceivedEventArgs*);
  // The origin of the content that sent it ("https://server.test/"); the runtime names no frame.
  HRESULT(STDMETHODCALLTYPE* get_SenderOrigin)
  (ICoreWebView2NotificationReceivedEventArgs*, LPWSTR* origin);
  HRESULT(STDMETHODCALLTYPE* get_Notification)
  (ICoreWebView2NotificationReceivedEventArgs*, ICoreWebView2Notification** notification);
  // TRUE: the runtime shows nothing of it; it cannot be taken back.
  HRESULT(STDMETHODCALLTYPE* put_Handled)
  (ICoreWebView2NotificationReceivedEventArgs*, BOOL handled);
};
struct ICoreWebView2NotificationReceivedEventArgs {
  const ICoreWebView2NotificationReceivedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2NotificationReceivedEventHandler {
  const HandlerVtbl<ICoreWebView2NotificationReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2NotificationReceivedEventArgs*>* lpVtbl;
};
using NotificationHandler = Handler<ICoreWebView2NotificationReceivedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NotificationReceivedEventArgs*>;

inline constexpr GUID kIidWebView2_24 = {
    0x39a7ad55, 0x4287, 0x5cc1, {0x88, 0xa1, 0xc6, 0xf4, 0x58, 0x59, 0x38, 0x24}};
inline constexpr GUID kIidNotificationReceivedEventHandler = {
    0x89c5d598, 0x8788, 0x423b, {0xbe, 0x97, 0xe6, 0xe0, 0x1c, 0x0f, 0x9e, 0xe3}};

static_assert(slotOf<ICoreWebView2_24Vtbl>(offsetof(ICoreWebView2_24Vtbl,
                                                    PostWebMessageAsJsonWithAdditionalObjects)) ==
              125);
static_assert(slotOf<ICoreWebView2_24Vtbl>(offsetof(ICoreWebView2_24Vtbl,
                                                    add_NotificationReceived)) == 126);
// Notification: add/remove_CloseRequested, ReportShown, ReportClicked, ReportClosed, get_Body,
// get_Direction, get_Language, get_Tag, get_IconUri, get_Title.
static_assert(slotOf<ICoreWebView2NotificationVtbl>(offsetof(ICoreWebView2NotificationVtbl,
                                                             ReportShown)) == 5);
static_assert(slotOf<ICoreWebView2NotificationVtbl>(offsetof(ICoreWebView2NotificationVtbl,
                                                             get_Body)) == 8);
static_assert(slotOf<ICoreWebView2NotificationVtbl>(offsetof(ICoreWebView2NotificationVtbl,
                                                             get_Title)) == 13);
// Arguments: get_SenderOrigin, get_Notification, put_Handled, get_Handled, GetDeferral.
static_assert(slotOf<ICoreWebView2NotificationReceivedEventArgsVtbl>(
                  offsetof(ICoreWebView2NotificationReceivedEventArgsVtbl, put_Handled)) == 5);

// Decides a notification by its sender's origin: true shows it as the desktop's notification
// (desktop_notification_win.h); either way the runtime shows nothing of its own.
using NotificationDecision = std::function<bool(const std::string& senderOrigin)>;
// S_FALSE: a runtime without the event, which shows what the page may show itself.
HRESULT watchNotifications(ICoreWebView2* webView, HWND window, NotificationDecision allowed);

}  // namespace browserview::webview2
