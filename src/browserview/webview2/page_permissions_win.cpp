// Windows: the browser's permission requests, each answered at once by the view's PageRequests
// (../page_requests.h) from the asker's own address (a frame's is its own), never saved in the
// profile and never put to the user. Declared in webview2_permissions_com_win.h; set up by
// attachBrowser in browser_creation_win.cpp.

#include <string>
#include <utility>

#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_permissions_com_win.h"
#include "core/log.h"
#include "core/quote.h"

namespace browserview::webview2 {

HRESULT watchPermissions(ICoreWebView2* webView, PermissionDecision allowed) {
  ICoreWebView2PermissionRequestedEventHandler* handler = PermissionHandler::make(
      kIidPermissionRequestedEventHandler,
      [allowed = std::move(allowed)](ICoreWebView2*,
                                     ICoreWebView2PermissionRequestedEventArgs* args) {
        if (args == nullptr) return S_OK;
        // A runtime that keeps answers would ask no more once one was given.
        ComRef<ICoreWebView2PermissionRequestedEventArgs> kept;
        if (SUCCEEDED(args->lpVtbl->QueryInterface(args, kIidPermissionRequestedEventArgs3,
                                                   reinterpret_cast<void**>(kept.out()))) &&
            kept) {
          kept.get()->lpVtbl->put_SavesInProfile(kept.get(), FALSE);
        }
        LPWSTR uri = nullptr;
        const std::string asker =
            SUCCEEDED(args->lpVtbl->get_Uri(args, &uri)) ? takeText(uri) : std::string();
        int kind = 0;  // unknown: denied
        if (FAILED(args->lpVtbl->get_PermissionKind(args, &kind))) kind = 0;
        const bool granted = allowed(kind, asker);
        args->lpVtbl->put_State(args, granted ? kPermissionStateAllow : kPermissionStateDeny);
        if (!granted) {
          core::logf("Berechtigung %d verweigert: %v", kind, core::escapeControls(asker));
        }
        return S_OK;
      });
  auto* events = reinterpret_cast<ICoreWebView2PermissionEvents*>(webView);
  EventRegistrationToken token{};
  const HRESULT result = events->lpVtbl->add_PermissionRequested(events, handler, &token);
  PermissionHandler::drop(handler);
  return result;
}

}  // namespace browserview::webview2
