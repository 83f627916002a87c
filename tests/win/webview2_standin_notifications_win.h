#pragma once
// The stand-in runtime's ICoreWebView2_24 and its NotificationReceived event
// (webview2_standin_win.cpp hands the interface out and raises the event).

#include <string>

#include "browserview/webview2/webview2_notifications_com_win.h"

namespace standin::notifications {

// ICoreWebView2_24 of `webView`: a tear-off object whose IUnknown is the browser's own (legal
// COM; the browser's own table ends at _18). S_OK with a new reference in *out.
HRESULT tearOff(browserview::webview2::ICoreWebView2* webView, void** out);

// The browser goes: its handler is let go.
void forget(browserview::webview2::ICoreWebView2* webView);

// A page of `origin` shows a notification: NotificationReceived is raised on the calling thread
// as the runtime raises it, and what the runtime then does is said: "notification <origin>
// <title> runtime UI" (not Handled: the runtime shows it its own way, as without a handler),
// "… handled" (nothing shown by the runtime), "… handled shown" when the host reported it shown.
// ReportShown before Handled is refused, as documented.
std::wstring raise(browserview::webview2::ICoreWebView2* webView, const std::wstring& origin,
                   const std::wstring& title, const std::wstring& body);

}  // namespace standin::notifications
