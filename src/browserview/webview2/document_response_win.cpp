#include "browserview/webview2/document_response_win.h"

#include <utility>

#include "browserview/content_policy.h"
#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_response_com_win.h"
#include "core/ascii.h"

namespace browserview::webview2 {
namespace {

using ResponseHandler = Handler<ICoreWebView2WebResourceResponseReceivedEventHandler,
                                ICoreWebView2*, ICoreWebView2WebResourceResponseReceivedEventArgs*>;

// Whether any Content-Security-Policy header of the response sandboxes the document's origin;
// the runtime may give a header that came more than once as one value or as several.
bool responseSandboxes(ICoreWebView2WebResourceResponseView* response) {
  ComRef<ICoreWebView2HttpResponseHeaders> headers;
  if (FAILED(response->lpVtbl->get_Headers(response, headers.out())) || !headers) return false;
  ComRef<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (FAILED(headers.get()->lpVtbl->get_Iterator(headers.get(), iterator.out())) || !iterator) {
    return false;
  }
  ICoreWebView2HttpHeadersCollectionIterator* each = iterator.get();
  BOOL current = FALSE;
  while (SUCCEEDED(each->lpVtbl->get_HasCurrentHeader(each, &current)) && current) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    if (SUCCEEDED(each->lpVtbl->GetCurrentHeader(each, &name, &value))) {
      const std::string headerName = takeText(name);
      const std::string headerValue = takeText(value);
      if (core::asciiLowered(headerName) == "content-security-policy" &&
          policyMakesOriginOpaque(headerValue)) {
        return true;
      }
    } else {
      CoTaskMemFree(name);
      CoTaskMemFree(value);
    }
    BOOL next = FALSE;
    if (FAILED(each->lpVtbl->MoveNext(each, &next)) || !next) break;
  }
  return false;
}

}  // namespace

HRESULT watchResponses(ICoreWebView2* webView, ResponseReceived received) {
  // Held as the interface it extends: its table begins with that one's.
  ComRef<ICoreWebView2> held;
  if (FAILED(webView->lpVtbl->QueryInterface(webView, kIidWebView2_2,
                                             reinterpret_cast<void**>(held.out()))) ||
      !held) {
    return S_FALSE;
  }
  auto* webView2 = reinterpret_cast<ICoreWebView2_2*>(held.get());
  auto* onResponse = static_cast<ResponseHandler*>(ResponseHandler::make(
      kIidWebResourceResponseReceivedEventHandler,
      [received = std::move(received)](ICoreWebView2*,
                                       ICoreWebView2WebResourceResponseReceivedEventArgs* args) {
        if (args == nullptr) return S_OK;
        ComRef<ICoreWebView2WebResourceRequest> request;
        ComRef<ICoreWebView2WebResourceResponseView> response;
        if (FAILED(args->lpVtbl->get_Request(args, request.out())) || !request ||
            FAILED(args->lpVtbl->get_Response(args, response.out())) || !response) {
          return S_OK;
        }
        LPWSTR uri = nullptr;
        const HRESULT gotUri = request.get()->lpVtbl->get_Uri(request.get(), &uri);
        const std::string address = takeText(uri);
        if (FAILED(gotUri) || address.empty()) return S_OK;
        received(std::string(withoutFragment(address)), responseSandboxes(response.get()));
        return S_OK;
      }));
  EventRegistrationToken token{};
  const HRESULT result =
      webView2->lpVtbl->add_WebResourceResponseReceived(webView2, onResponse, &token);
  ResponseHandler::drop(onResponse);
  return result;
}

}  // namespace browserview::webview2
