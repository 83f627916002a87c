#pragma once
// The stand-in runtime's DownloadStarting and BasicAuthenticationRequested events
// (webview2_standin_win.cpp raises them).

#include <string>

#include "browserview/webview2/webview2_requests_com_win.h"

namespace standin {

// Raises DownloadStarting on the handler as the runtime does, then does what the runtime then
// does, and says so: "download <uri> cancelled", or "download <uri> <path> dialog|no dialog"
// after writing `contents` to the result path (the runtime overwrites a file already there).
// The suggested result path is the user's Downloads folder and `suggestedName`. Without a
// handler the download goes there with the runtime's dialog. With `contents` nullptr the
// download is still under way: nothing is written under the final name yet ("in progress").
std::wstring raiseDownload(
    browserview::webview2::ICoreWebView2DownloadStartingEventHandler* handler,
    browserview::webview2::ICoreWebView2* sender, const std::wstring& uri,
    const std::wstring& suggestedName, const char* contents);

// Raises BasicAuthenticationRequested and says what the runtime then does:
// "authentication <uri> cancelled" (the page gets the 401) or "authentication <uri> dialog".
std::wstring raiseAuthentication(
    browserview::webview2::ICoreWebView2BasicAuthenticationRequestedEventHandler* handler,
    browserview::webview2::ICoreWebView2* sender, const std::wstring& uri);

}  // namespace standin
