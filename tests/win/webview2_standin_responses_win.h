#pragma once
// The stand-in runtime's responses: what WebResourceResponseReceived hands the host (request,
// response, its headers one by one). Part of webview2_standin_win.cpp.

#include <string>
#include <utility>
#include <vector>

#include "browserview/webview2/webview2_response_com_win.h"

namespace standin {

// Adds an event to the stand-in's record (webview2_standin_win.cpp).
void recordEvent(std::wstring event);

// Header lines as a test writes them: "Name: value" lines separated by "\n".
std::vector<std::pair<std::wstring, std::wstring>> headerLines(const std::wstring& text);

// Raises the event on `handler` for a response to `uri` with `headers`, as the runtime does:
// each object the host asks for is a reference of its own, which it must give back before the
// handler returns (a reference kept is reported as the event "response references kept").
void raiseResponse(
    browserview::webview2::ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
    browserview::webview2::ICoreWebView2* sender, const std::wstring& uri,
    const std::vector<std::pair<std::wstring, std::wstring>>& headers);

}  // namespace standin
