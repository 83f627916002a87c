#pragma once
// The stand-in runtime's navigation events, as the runtime documents them: NavigationStarting
// (before each navigation of the window, with IsUserInitiated and IsRedirected, each redirect
// step one more event of the same navigation id; Cancel stops it), FrameNavigationStarting,
// NewWindowRequested (without Handled the runtime would open a popup of its own, which the
// record says), and NavigationCompleted (IsSuccess, WebErrorStatus; a cancelled navigation ends
// with OPERATION_CANCELED), and LaunchingExternalUriScheme (ICoreWebView2_18): a navigation to a
// scheme registered with the system (on the stand-in's machine every scheme but http, https,
// about, data, blob, file and view-source has a program) raises it after a NavigationStarting
// the host did not cancel, before NavigationCompleted, which then fails with CONNECTION_ABORTED
// whatever Cancel says; no ContentLoading, the document stays. Cancel decides: uncancelled, the
// runtime asks the user itself ("runtime prompt" in the record). A frame's launch without the
// user's gesture is blocked without the event (the stand-in's frames are of other origins).
// Part of webview2_standin_win.cpp.

#include <string>

#include "browserview/webview2/webview2_navigation_com_win.h"

namespace standin::navigation {

namespace wv = browserview::webview2;

// Fills the slots of the events into the browser's table.
void install(wv::ICoreWebView2_18Vtbl& table);
// Gives up the handlers a browser holds.
void forget(wv::ICoreWebView2* webView);

// Raises NavigationStarting for `address`; true when the host cancelled it.
bool starting(wv::ICoreWebView2* webView, const std::wstring& address, unsigned long long id,
              bool userInitiated, bool redirected);
// Raises FrameNavigationStarting for `address`; true when the host cancelled it.
bool startingFrame(wv::ICoreWebView2* webView, const std::wstring& address, bool userInitiated);
// Raises NavigationCompleted.
void completed(wv::ICoreWebView2* webView, unsigned long long id, bool success, int status);
// Raises ServerCertificateErrorDetected; the action the host chose (DEFAULT when it has no
// handler).
int certificateError(wv::ICoreWebView2* webView, const std::wstring& uri, int status);
// The runtime hands `address` to the scheme's program rather than loading it.
bool isExternalScheme(const std::wstring& address);
// Raises LaunchingExternalUriScheme for `address`, asked by the document at `document` (its
// origin is the InitiatingOrigin); true when the host cancelled it, else the runtime's own
// prompt is recorded.
bool launchingExternalScheme(wv::ICoreWebView2* webView, const std::wstring& address,
                             bool userInitiated, const std::wstring& document);
// Raises NewWindowRequested; true when the host handled it (no popup).
bool newWindow(wv::ICoreWebView2* webView, const std::wstring& address, bool userInitiated);

}  // namespace standin::navigation
