#pragma once
// The runtime's PermissionRequested event as far as the host answers it, declared from the
// runtime's reference documentation in the manner of webview2_com_win.h: every slot up to the
// last one called, in the documented order, pinned by the static_asserts below. Windows only;
// used by webview2/page_permissions_win.cpp.

#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_com_win.h"

namespace browserview::webview2 {

struct ICoreWebView2PermissionEvents;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs3;
struct ICoreWebView2PermissionRequestedEventHandler;

// ICoreWebView2 seen up to add_PermissionRequested (the same object and table as
// ICoreWebView2Vtbl, which leaves that slot unused).
struct ICoreWebView2PermissionEventsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2PermissionEvents*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2PermissionEvents*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2PermissionEvents*);
  UnusedSlot before[20];  // get_Settings … remove_ScriptDialogOpening
  // Raised when a page or a frame asks for a permission; without a handler that decides, the
  // runtime asks the user and keeps the answer in the profile.
  HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)
  (ICoreWebView2PermissionEvents*, ICoreWebView2PermissionRequestedEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2PermissionEvents {
  const ICoreWebView2PermissionEventsVtbl* lpVtbl;
};

// The kinds of COREWEBVIEW2_PERMISSION_STATE.
inline constexpr int kPermissionStateDefault = 0;
inline constexpr int kPermissionStateAllow = 1;
inline constexpr int kPermissionStateDeny = 2;

// ICoreWebView2PermissionRequestedEventArgs, and _2 (Handled) and _3 (SavesInProfile; runtimes
// from 1.0.1587) after it; an object of an older runtime has the table up to its version.
struct ICoreWebView2PermissionRequestedEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2PermissionRequestedEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2PermissionRequestedEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2PermissionRequestedEventArgs*);
  // The address of the document asking (a frame's own), allocated with CoTaskMemAlloc.
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2PermissionRequestedEventArgs*, LPWSTR* uri);
  // A COREWEBVIEW2_PERMISSION_KIND (permissionOfWebView2Kind in ../page_requests.h).
  HRESULT(STDMETHODCALLTYPE* get_PermissionKind)
  (ICoreWebView2PermissionRequestedEventArgs*, int* kind);
  UnusedSlot get_IsUserInitiated;
  UnusedSlot get_State;
  HRESULT(STDMETHODCALLTYPE* put_State)(ICoreWebView2PermissionRequestedEventArgs*, int state);
  UnusedSlot GetDeferral;
  UnusedSlot get_Handled;
  UnusedSlot put_Handled;
  UnusedSlot get_SavesInProfile;
  // FALSE: the answer holds for this request only; nothing is kept in the profile.
  HRESULT(STDMETHODCALLTYPE* put_SavesInProfile)
  (ICoreWebView2PermissionRequestedEventArgs*, BOOL saves);
};
struct ICoreWebView2PermissionRequestedEventArgs {
  const ICoreWebView2PermissionRequestedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2PermissionRequestedEventHandler {
  const HandlerVtbl<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2PermissionRequestedEventArgs*>* lpVtbl;
};
using PermissionHandler = Handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2PermissionRequestedEventArgs*>;

inline constexpr GUID kIidPermissionRequestedEventHandler = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID kIidPermissionRequestedEventArgs3 = {
    0xe61670bc, 0x3dce, 0x4177, {0x86, 0xd2, 0xc6, 0x29, 0xae, 0x3c, 0xb6, 0xac}};

// ICoreWebView2: … add_ScriptDialogOpening (21), remove_ScriptDialogOpening,
// add_PermissionRequested (23), remove_PermissionRequested, add_ProcessFailed (25).
static_assert(slotOf<ICoreWebView2PermissionEventsVtbl>(offsetof(ICoreWebView2PermissionEventsVtbl,
                                                                 add_PermissionRequested)) == 23);
static_assert(slotOf<ICoreWebView2Vtbl>(offsetof(ICoreWebView2Vtbl, add_PermissionRequested)) ==
              23);
// The arguments: get_Uri, get_PermissionKind, get_IsUserInitiated, get_State, put_State,
// GetDeferral; _2: get/put_Handled; _3: get/put_SavesInProfile.
static_assert(slotOf<ICoreWebView2PermissionRequestedEventArgsVtbl>(
                  offsetof(ICoreWebView2PermissionRequestedEventArgsVtbl, put_State)) == 7);
static_assert(slotOf<ICoreWebView2PermissionRequestedEventArgsVtbl>(offsetof(
                  ICoreWebView2PermissionRequestedEventArgsVtbl, put_SavesInProfile)) == 12);

// Decides every permission request of the browser: `allowed` gets the runtime's kind and the
// asker's address; the answer is never kept in the profile.
using PermissionDecision = std::function<bool(int kind, const std::string& askerAddress)>;
HRESULT watchPermissions(ICoreWebView2* webView, PermissionDecision allowed);

}  // namespace browserview::webview2
