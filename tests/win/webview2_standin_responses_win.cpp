/*
 * Hands a host's handler a small graph of counted objects for one received response and checks
 * that it gives them all back. The arguments lead to the request and the response, the response to
 * its headers, and the headers to an iterator over the caller's vector. raiseResponse owns the
 * whole graph on its stack and links it before calling the handler; each getter lends one of these
 * same objects with an added reference. When the handler returns, each count must be 1 again, or
 * an event is recorded.
 */
#include "webview2_standin_responses_win.h"

#include <atomic>

#include "standin_com_win.h"

namespace wv = browserview::webview2;

namespace standin {
namespace {

// An object of one event: the stand-in holds the first reference for the event's length.
template <class Interface>
struct EventObject : Interface {
  std::atomic<ULONG> references{1};
  static ULONG STDMETHODCALLTYPE addRef(Interface* p) {
    return ++static_cast<EventObject*>(p)->references;
  }
  static ULONG STDMETHODCALLTYPE release(Interface* p) {
    // Only counts: the objects live on raiseResponse's stack, so zero must not delete them.
    return --static_cast<EventObject*>(p)->references;
  }
  // Hands out a reference, as a property getter of the runtime does.
  HRESULT give(Interface** out) {
    addRef(this);
    *out = this;
    return S_OK;
  }
  // True when each added reference was released exactly once. A surplus Release leaves 0 and makes
  // it false as well.
  bool onlyOurs() const { return references == 1; }
};

struct Iterator : EventObject<wv::ICoreWebView2HttpHeadersCollectionIterator> {
  // Borrowed from raiseResponse's caller, so the vector must stay alive and unchanged while the
  // event runs.
  const std::vector<std::pair<std::wstring, std::wstring>>* headers = nullptr;
  // Runs from 0 to the number of headers; that last value means past the end.
  size_t at = 0;
  static Iterator* self(wv::ICoreWebView2HttpHeadersCollectionIterator* p) {
    return static_cast<Iterator*>(p);
  }
  static HRESULT STDMETHODCALLTYPE current(wv::ICoreWebView2HttpHeadersCollectionIterator* p,
                                           LPWSTR* name, LPWSTR* value) {
    Iterator* it = self(p);
    // Past the end, or with no headers at all, neither out pointer is written.
    if (it->at >= it->headers->size()) return E_INVALIDARG;
    const HRESULT named = copyText((*it->headers)[it->at].first, name);
    if (FAILED(named)) return named;
    return copyText((*it->headers)[it->at].second, value);
  }
  static HRESULT STDMETHODCALLTYPE hasCurrent(wv::ICoreWebView2HttpHeadersCollectionIterator* p,
                                              BOOL* out) {
    *out = self(p)->at < self(p)->headers->size() ? TRUE : FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE moveNext(wv::ICoreWebView2HttpHeadersCollectionIterator* p,
                                            BOOL* out) {
    Iterator* it = self(p);
    // The position stops at the size, so further calls are harmless. With two headers, successive
    // calls give TRUE (1), FALSE (2) and FALSE (still 2).
    if (it->at < it->headers->size()) ++it->at;
    *out = it->at < it->headers->size() ? TRUE : FALSE;
    return S_OK;
  }
  Iterator() {
    static const wv::ICoreWebView2HttpHeadersCollectionIteratorVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2HttpHeadersCollectionIteratorVtbl>();
      v.AddRef = &addRef;
      v.Release = &release;
      v.GetCurrentHeader = &current;
      v.get_HasCurrentHeader = &hasCurrent;
      v.MoveNext = &moveNext;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

struct Headers : EventObject<wv::ICoreWebView2HttpResponseHeaders> {
  Iterator* iterator = nullptr;
  static HRESULT STDMETHODCALLTYPE iterate(wv::ICoreWebView2HttpResponseHeaders* p,
                                           wv::ICoreWebView2HttpHeadersCollectionIterator** out) {
    Iterator* it = static_cast<Headers*>(p)->iterator;
    // There is one iterator per event, so asking for it again rewinds the one already handed out.
    it->at = 0;
    return it->give(out);
  }
  Headers() {
    static const wv::ICoreWebView2HttpResponseHeadersVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2HttpResponseHeadersVtbl>();
      v.AddRef = &addRef;
      v.Release = &release;
      v.get_Iterator = &iterate;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

struct Response : EventObject<wv::ICoreWebView2WebResourceResponseView> {
  Headers* headers = nullptr;
  static HRESULT STDMETHODCALLTYPE headersOf(wv::ICoreWebView2WebResourceResponseView* p,
                                             wv::ICoreWebView2HttpResponseHeaders** out) {
    return static_cast<Response*>(p)->headers->give(out);
  }
  Response() {
    static const wv::ICoreWebView2WebResourceResponseViewVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2WebResourceResponseViewVtbl>();
      v.AddRef = &addRef;
      v.Release = &release;
      v.get_Headers = &headersOf;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

struct Request : EventObject<wv::ICoreWebView2WebResourceRequest> {
  std::wstring uri;
  static HRESULT STDMETHODCALLTYPE uriOf(wv::ICoreWebView2WebResourceRequest* p, LPWSTR* out) {
    return copyText(static_cast<Request*>(p)->uri, out);
  }
  Request() {
    static const wv::ICoreWebView2WebResourceRequestVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2WebResourceRequestVtbl>();
      v.AddRef = &addRef;
      v.Release = &release;
      v.get_Uri = &uriOf;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

struct Args : EventObject<wv::ICoreWebView2WebResourceResponseReceivedEventArgs> {
  // Both pointers are borrowed and must be set before the handler runs, because the getters use
  // them without a null check.
  Request* request = nullptr;
  Response* response = nullptr;
  static Args* self(wv::ICoreWebView2WebResourceResponseReceivedEventArgs* p) {
    return static_cast<Args*>(p);
  }
  static HRESULT STDMETHODCALLTYPE
  requestOf(wv::ICoreWebView2WebResourceResponseReceivedEventArgs* p,
            wv::ICoreWebView2WebResourceRequest** out) {
    return self(p)->request->give(out);
  }
  static HRESULT STDMETHODCALLTYPE
  responseOf(wv::ICoreWebView2WebResourceResponseReceivedEventArgs* p,
             wv::ICoreWebView2WebResourceResponseView** out) {
    return self(p)->response->give(out);
  }
  Args() {
    static const wv::ICoreWebView2WebResourceResponseReceivedEventArgsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2WebResourceResponseReceivedEventArgsVtbl>();
      v.AddRef = &addRef;
      v.Release = &release;
      v.get_Request = &requestOf;
      v.get_Response = &responseOf;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

}  // namespace

// Splits the text at each newline and the line at its first colon, keeping order and duplicates.
// "A: 1\nB:\nskip" gives ("A", "1") and ("B", ""); "skip" has no colon and is dropped.
std::vector<std::pair<std::wstring, std::wstring>> headerLines(const std::wstring& text) {
  std::vector<std::pair<std::wstring, std::wstring>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    const size_t colon = line.find(L':');
    if (colon != std::wstring::npos) {
      // Only spaces after the colon are skipped; other characters, such as a carriage return at
      // the end, stay in the value.
      const size_t value = line.find_first_not_of(L' ', colon + 1);
      lines.emplace_back(line.substr(0, colon),
                         value == std::wstring::npos ? std::wstring() : line.substr(value));
    }
    // Steps over the newline. For the last line this passes the end of the text, which ends the
    // loop.
    start = end + 1;
  }
  return lines;
}

void raiseResponse(wv::ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
                   wv::ICoreWebView2* sender, const std::wstring& uri,
                   const std::vector<std::pair<std::wstring, std::wstring>>& headers) {
  // Built from the innermost object outwards, so each one exists before another points to it, and
  // they are destroyed in the reverse order.
  Iterator iterator;
  iterator.headers = &headers;
  Headers headerList;
  headerList.iterator = &iterator;
  Response response;
  response.headers = &headerList;
  Request request;
  request.uri = uri;
  Args args;
  args.request = &request;
  args.response = &response;
  // The handler must not be null; WebView::respond tests that before calling.
  handler->lpVtbl->Invoke(handler, sender, &args);
  // Checked only after Invoke, when the handler must have released everything. One event covers
  // the whole graph, however many objects were kept.
  if (!args.onlyOurs() || !request.onlyOurs() || !response.onlyOurs() || !headerList.onlyOurs() ||
      !iterator.onlyOurs()) {
    recordEvent(L"response references kept " + uri);
  }
}

}  // namespace standin
