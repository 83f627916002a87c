#pragma once
// The runtime's DownloadStarting (ICoreWebView2_4) and BasicAuthenticationRequested
// (ICoreWebView2_10) events as far as the host answers them, declared from the runtime's
// reference documentation in the manner of webview2_com_win.h: every slot up to the last one
// called, in the documented order, pinned by the static_asserts below. Windows only; used by
// webview2/page_requests_win.cpp.

#include <functional>
#include <string>

#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_com_win.h"
#include "browserview/webview2/webview2_navigation_com_win.h"

namespace browserview::webview2 {

struct ICoreWebView2_4;
struct ICoreWebView2_10;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2BasicAuthenticationRequestedEventArgs;
struct ICoreWebView2BasicAuthenticationRequestedEventHandler;

// ICoreWebView2_4 seen up to add_DownloadStarting (runtimes from 1.0.902 on). Without a handler
// every download is saved into the profile's download folder and the runtime's download dialog
// shows it.
struct ICoreWebView2_4Vtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2_4*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2_4*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2_4*);
  UnusedSlot before[72];  // get_Settings … remove_FrameCreated
  HRESULT(STDMETHODCALLTYPE* add_DownloadStarting)
  (ICoreWebView2_4*, ICoreWebView2DownloadStartingEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2_4 {
  const ICoreWebView2_4Vtbl* lpVtbl;
};

// ICoreWebView2_10 seen up to add_BasicAuthenticationRequested (runtimes from 1.0.1150 on).
// Without a handler the runtime shows its login dialog for any page, a frame's included.
struct ICoreWebView2_10Vtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2_10*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2_10*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2_10*);
  UnusedSlot before[94];  // get_Settings … put_DefaultDownloadDialogMargin
  HRESULT(STDMETHODCALLTYPE* add_BasicAuthenticationRequested)
  (ICoreWebView2_10*, ICoreWebView2BasicAuthenticationRequestedEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2_10 {
  const ICoreWebView2_10Vtbl* lpVtbl;
};

// ICoreWebView2DownloadOperation up to get_Uri.
struct ICoreWebView2DownloadOperationVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2DownloadOperation*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2DownloadOperation*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2DownloadOperation*);
  UnusedSlot events[6];  // add/remove_BytesReceivedChanged, _EstimatedEndTimeChanged, _StateChanged
  // The address the file comes from, allocated with CoTaskMemAlloc.
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2DownloadOperation*, LPWSTR* uri);
};
struct ICoreWebView2DownloadOperation {
  const ICoreWebView2DownloadOperationVtbl* lpVtbl;
};

// ICoreWebView2DownloadStartingEventArgs up to put_Handled (GetDeferral follows).
struct ICoreWebView2DownloadStartingEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2DownloadStartingEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2DownloadStartingEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2DownloadStartingEventArgs*);
  HRESULT(STDMETHODCALLTYPE* get_DownloadOperation)
  (ICoreWebView2DownloadStartingEventArgs*, ICoreWebView2DownloadOperation** operation);
  UnusedSlot get_Cancel;
  // TRUE: the download stops, nothing is saved and no dialog is shown.
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2DownloadStartingEventArgs*, BOOL cancel);
  // The path the runtime would save to (its download folder and the file's suggested name),
  // allocated with CoTaskMemAlloc.
  HRESULT(STDMETHODCALLTYPE* get_ResultFilePath)
  (ICoreWebView2DownloadStartingEventArgs*, LPWSTR* path);
  // An absolute path; a file already there would be overwritten.
  HRESULT(STDMETHODCALLTYPE* put_ResultFilePath)
  (ICoreWebView2DownloadStartingEventArgs*, LPCWSTR path);
  UnusedSlot get_Handled;
  // TRUE: the runtime's download dialog is not shown for it.
  HRESULT(STDMETHODCALLTYPE* put_Handled)(ICoreWebView2DownloadStartingEventArgs*, BOOL handled);
};
struct ICoreWebView2DownloadStartingEventArgs {
  const ICoreWebView2DownloadStartingEventArgsVtbl* lpVtbl;
};

// ICoreWebView2BasicAuthenticationRequestedEventArgs up to put_Cancel (GetDeferral follows).
struct ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2BasicAuthenticationRequestedEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2BasicAuthenticationRequestedEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2BasicAuthenticationRequestedEventArgs*);
  // The address that led to the challenge (a proxy's for a proxy's challenge).
  HRESULT(STDMETHODCALLTYPE* get_Uri)
  (ICoreWebView2BasicAuthenticationRequestedEventArgs*, LPWSTR* uri);
  UnusedSlot get_Challenge;
  UnusedSlot get_Response;
  UnusedSlot get_Cancel;
  // TRUE: no dialog; the page gets the server's 401 answer.
  HRESULT(STDMETHODCALLTYPE* put_Cancel)
  (ICoreWebView2BasicAuthenticationRequestedEventArgs*, BOOL cancel);
};
struct ICoreWebView2BasicAuthenticationRequestedEventArgs {
  const ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2DownloadStartingEventHandler {
  const HandlerVtbl<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2DownloadStartingEventArgs*>* lpVtbl;
};
using DownloadStartingHandler = Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                        ICoreWebView2DownloadStartingEventArgs*>;
struct ICoreWebView2BasicAuthenticationRequestedEventHandler {
  const HandlerVtbl<ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2BasicAuthenticationRequestedEventArgs*>* lpVtbl;
};
using AuthenticationHandler =
    Handler<ICoreWebView2BasicAuthenticationRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2BasicAuthenticationRequestedEventArgs*>;

inline constexpr GUID kIidWebView2_4 = {
    0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
inline constexpr GUID kIidWebView2_10 = {
    0xb1690564, 0x6f5a, 0x4983, {0x8e, 0x48, 0x31, 0xd1, 0x14, 0x3f, 0xec, 0xdb}};
inline constexpr GUID kIidDownloadStartingEventHandler = {
    0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
inline constexpr GUID kIidBasicAuthenticationRequestedEventHandler = {
    0x58b4d6c2, 0x18d4, 0x497e, {0xb3, 0x9b, 0x9a, 0x96, 0x53, 0x3f, 0xa2, 0x78}};

// ICoreWebView2's 58 slots and _2's 7 end at get_Environment (67); _3's 5 and _4's
// add/remove_FrameCreated put add_DownloadStarting at 75; _5's 2, _6's 1, _7's 1, _8's 7 and
// _9's 9 put add_BasicAuthenticationRequested at 97, as ICoreWebView2_14Vtbl has them.
static_assert(slotOf<ICoreWebView2_4Vtbl>(offsetof(ICoreWebView2_4Vtbl, add_DownloadStarting)) ==
              75);
static_assert(slotOf<ICoreWebView2_14Vtbl>(offsetof(ICoreWebView2_14Vtbl, add_DownloadStarting)) ==
              75);
static_assert(slotOf<ICoreWebView2_10Vtbl>(offsetof(ICoreWebView2_10Vtbl,
                                                    add_BasicAuthenticationRequested)) == 97);
// DownloadOperation: six event slots, then get_Uri. DownloadStartingEventArgs:
// get_DownloadOperation, get/put_Cancel, get/put_ResultFilePath, get/put_Handled, GetDeferral.
// BasicAuthenticationRequestedEventArgs: get_Uri, get_Challenge, get_Response, get/put_Cancel,
// GetDeferral.
static_assert(slotOf<ICoreWebView2DownloadOperationVtbl>(
                  offsetof(ICoreWebView2DownloadOperationVtbl, get_Uri)) == 9);
static_assert(slotOf<ICoreWebView2DownloadStartingEventArgsVtbl>(
                  offsetof(ICoreWebView2DownloadStartingEventArgsVtbl, put_Cancel)) == 5);
static_assert(slotOf<ICoreWebView2DownloadStartingEventArgsVtbl>(
                  offsetof(ICoreWebView2DownloadStartingEventArgsVtbl, put_ResultFilePath)) == 7);
static_assert(slotOf<ICoreWebView2DownloadStartingEventArgsVtbl>(
                  offsetof(ICoreWebView2DownloadStartingEventArgsVtbl, put_Handled)) == 9);
static_assert(slotOf<ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl>(offsetof(
                  ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl, put_Cancel)) == 7);

// Decides each download by the file's own address: true lets it go to the user's Downloads
// folder under a free name.
using DownloadDecision = std::function<bool(const std::string& address)>;
// S_FALSE: a runtime without the event (every download keeps the runtime's defaults).
HRESULT watchDownloads(ICoreWebView2* webView, DownloadDecision allowed);
// Decides each authentication challenge by the address that led to it: true keeps the
// runtime's login dialog, false cancels the challenge.
using AuthenticationDecision = std::function<bool(const std::string& address)>;
// S_FALSE: a runtime without the event.
HRESULT watchAuthentication(ICoreWebView2* webView, AuthenticationDecision allowed);

}  // namespace browserview::webview2
