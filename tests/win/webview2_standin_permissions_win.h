#pragma once
// The stand-in runtime's PermissionRequested event (webview2_standin_win.cpp raises it).

#include <string>

#include "browserview/webview2/webview2_permissions_com_win.h"

namespace standin {

// Raises the event on the handler as the runtime does and says what the runtime then does:
// "permission <kind> <uri> allow|deny|prompt saved|not saved". With `hasArgs3` false the
// arguments are those of a runtime without SavesInProfile, which saves every answer. Left at
// its default state, the request is put to the user (prompt) and the answer saved.
std::wstring raisePermission(
    browserview::webview2::ICoreWebView2PermissionRequestedEventHandler* handler,
    browserview::webview2::ICoreWebView2* sender, const std::wstring& uri, int kind, bool hasArgs3);

}  // namespace standin
