#pragma once
// Windows: what the responses a browser receives tell the host about its documents. The
// runtime tells a document only by its address, but a server may serve a page sandboxed
// (content_policy.h), and then the document's origin is opaque whatever its address. Part of
// the view of webview2_view_win.h, which registers this with each browser it makes.

#include <functional>
#include <string>

#include "browserview/webview2/webview2_com_win.h"

namespace browserview::webview2 {

// For each response `webView` receives: its request's address and whether its
// Content-Security-Policy sandboxes the document's origin (content_policy.h), on the browser's
// thread. S_FALSE (and nothing
// watched) when the runtime is too old to tell responses.
using ResponseReceived = std::function<void(const std::string& address, bool sandboxes)>;
HRESULT watchResponses(ICoreWebView2* webView, ResponseReceived received);

}  // namespace browserview::webview2
