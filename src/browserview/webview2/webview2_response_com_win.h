#pragma once
// The runtime's COM interfaces for the responses a browser receives, as far as the host reads
// them (the top document's Content-Security-Policy), declared from the runtime's reference
// documentation in the manner of webview2_com_win.h: every slot up to the last one called, in
// the documented order, pinned by the static_asserts below. Windows only; read by
// webview2_view_win.cpp (onResponse).

#include "browserview/webview2/webview2_com_win.h"

namespace browserview::webview2 {

struct ICoreWebView2_2;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponseView;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2WebResourceResponseReceivedEventArgs;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;

// ICoreWebView2_2 (runtimes from 1.0.705 on; asked for with QueryInterface): every slot of
// ICoreWebView2, then the WebResourceResponseReceived event, raised for the response to every
// request the browser makes (navigations and their redirects, a document's resources, fetches).
struct ICoreWebView2_2Vtbl {
  ICoreWebView2Vtbl webView;  // up to add_WebMessageReceived
  UnusedSlot remove_WebMessageReceived;
  UnusedSlot CallDevToolsProtocolMethod;
  UnusedSlot get_BrowserProcessId;
  UnusedSlot get_CanGoBack;
  UnusedSlot get_CanGoForward;
  UnusedSlot GoBack;
  UnusedSlot GoForward;
  UnusedSlot GetDevToolsProtocolEventReceiver;
  UnusedSlot Stop;
  UnusedSlot add_NewWindowRequested;
  UnusedSlot remove_NewWindowRequested;
  UnusedSlot add_DocumentTitleChanged;
  UnusedSlot remove_DocumentTitleChanged;
  UnusedSlot get_DocumentTitle;
  UnusedSlot AddHostObjectToScript;
  UnusedSlot RemoveHostObjectFromScript;
  UnusedSlot OpenDevToolsWindow;
  UnusedSlot add_ContainsFullScreenElementChanged;
  UnusedSlot remove_ContainsFullScreenElementChanged;
  UnusedSlot get_ContainsFullScreenElement;
  UnusedSlot add_WebResourceRequested;
  UnusedSlot remove_WebResourceRequested;
  UnusedSlot AddWebResourceRequestedFilter;
  UnusedSlot RemoveWebResourceRequestedFilter;
  UnusedSlot add_WindowCloseRequested;
  UnusedSlot remove_WindowCloseRequested;
  HRESULT(STDMETHODCALLTYPE* add_WebResourceResponseReceived)
  (ICoreWebView2_2*, ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2_2 {
  const ICoreWebView2_2Vtbl* lpVtbl;
};

struct ICoreWebView2WebResourceResponseReceivedEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2WebResourceResponseReceivedEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2WebResourceResponseReceivedEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2WebResourceResponseReceivedEventArgs*);
  // The request as the browser sent it; a reference for the caller.
  HRESULT(STDMETHODCALLTYPE* get_Request)
  (ICoreWebView2WebResourceResponseReceivedEventArgs*, ICoreWebView2WebResourceRequest** request);
  // The response as received; a reference for the caller.
  HRESULT(STDMETHODCALLTYPE* get_Response)
  (ICoreWebView2WebResourceResponseReceivedEventArgs*,
   ICoreWebView2WebResourceResponseView** response);
};
struct ICoreWebView2WebResourceResponseReceivedEventArgs {
  const ICoreWebView2WebResourceResponseReceivedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2WebResourceRequestVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2WebResourceRequest*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2WebResourceRequest*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2WebResourceRequest*);
  // The address asked for (no fragment), allocated with CoTaskMemAlloc; the caller frees it.
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest*, LPWSTR* uri);
};
struct ICoreWebView2WebResourceRequest {
  const ICoreWebView2WebResourceRequestVtbl* lpVtbl;
};

struct ICoreWebView2WebResourceResponseViewVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2WebResourceResponseView*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2WebResourceResponseView*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2WebResourceResponseView*);
  HRESULT(STDMETHODCALLTYPE* get_Headers)
  (ICoreWebView2WebResourceResponseView*, ICoreWebView2HttpResponseHeaders** headers);
};
struct ICoreWebView2WebResourceResponseView {
  const ICoreWebView2WebResourceResponseViewVtbl* lpVtbl;
};

struct ICoreWebView2HttpResponseHeadersVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2HttpResponseHeaders*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2HttpResponseHeaders*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2HttpResponseHeaders*);
  UnusedSlot AppendHeader;
  UnusedSlot Contains;
  UnusedSlot GetHeader;
  UnusedSlot GetHeaders;
  // Every header of the response, one by one; a reference for the caller.
  HRESULT(STDMETHODCALLTYPE* get_Iterator)
  (ICoreWebView2HttpResponseHeaders*, ICoreWebView2HttpHeadersCollectionIterator** iterator);
};
struct ICoreWebView2HttpResponseHeaders {
  const ICoreWebView2HttpResponseHeadersVtbl* lpVtbl;
};

struct ICoreWebView2HttpHeadersCollectionIteratorVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2HttpHeadersCollectionIterator*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2HttpHeadersCollectionIterator*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2HttpHeadersCollectionIterator*);
  // The header the iterator stands on: name and value, each allocated with CoTaskMemAlloc.
  HRESULT(STDMETHODCALLTYPE* GetCurrentHeader)
  (ICoreWebView2HttpHeadersCollectionIterator*, LPWSTR* name, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* get_HasCurrentHeader)
  (ICoreWebView2HttpHeadersCollectionIterator*, BOOL* hasCurrent);
  HRESULT(STDMETHODCALLTYPE* MoveNext)(ICoreWebView2HttpHeadersCollectionIterator*, BOOL* hasNext);
};
struct ICoreWebView2HttpHeadersCollectionIterator {
  const ICoreWebView2HttpHeadersCollectionIteratorVtbl* lpVtbl;
};

struct ICoreWebView2WebResourceResponseReceivedEventHandler {
  const HandlerVtbl<ICoreWebView2WebResourceResponseReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceResponseReceivedEventArgs*>* lpVtbl;
};

inline constexpr GUID kIidWebView = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID kIidWebView2_2 = {
    0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};
inline constexpr GUID kIidWebResourceResponseReceivedEventHandler = {
    0x7de9898a, 0x24f5, 0x40c3, {0xa2, 0xde, 0xd4, 0xf4, 0x58, 0xe6, 0x98, 0x28}};

// ICoreWebView2 has 58 slots after IUnknown (get_Settings to remove_WindowCloseRequested);
// ICoreWebView2_2's first is add_WebResourceResponseReceived.
static_assert(slotOf<ICoreWebView2_2Vtbl>(offsetof(ICoreWebView2_2Vtbl,
                                                   remove_WebMessageReceived)) == 35);
static_assert(slotOf<ICoreWebView2_2Vtbl>(offsetof(ICoreWebView2_2Vtbl,
                                                   add_WebResourceResponseReceived)) == 61);
// The event's arguments: get_Request, get_Response.
static_assert(slotOf<ICoreWebView2WebResourceResponseReceivedEventArgsVtbl>(offsetof(
                  ICoreWebView2WebResourceResponseReceivedEventArgsVtbl, get_Response)) == 4);
// ICoreWebView2WebResourceRequest: get_Uri first; ICoreWebView2WebResourceResponseView:
// get_Headers first.
static_assert(slotOf<ICoreWebView2WebResourceRequestVtbl>(
                  offsetof(ICoreWebView2WebResourceRequestVtbl, get_Uri)) == 3);
static_assert(slotOf<ICoreWebView2WebResourceResponseViewVtbl>(
                  offsetof(ICoreWebView2WebResourceResponseViewVtbl, get_Headers)) == 3);
// ICoreWebView2HttpResponseHeaders: AppendHeader, Contains, GetHeader, GetHeaders,
// get_Iterator (the request headers' interface orders its slots otherwise).
static_assert(slotOf<ICoreWebView2HttpResponseHeadersVtbl>(
                  offsetof(ICoreWebView2HttpResponseHeadersVtbl, get_Iterator)) == 7);
// ICoreWebView2HttpHeadersCollectionIterator: GetCurrentHeader, get_HasCurrentHeader, MoveNext.
static_assert(slotOf<ICoreWebView2HttpHeadersCollectionIteratorVtbl>(
                  offsetof(ICoreWebView2HttpHeadersCollectionIteratorVtbl, MoveNext)) == 5);

}  // namespace browserview::webview2
