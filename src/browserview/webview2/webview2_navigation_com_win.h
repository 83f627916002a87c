#pragma once
// The runtime's COM interfaces for where a browser's pages go, as far as the host decides it:
// navigations of the window and its frames, new windows, certificate errors, other schemes'
// launches, finished navigations and dropped files. Declared from the runtime's reference
// documentation in the manner of webview2_com_win.h (every slot up to the last one called, in
// the documented order, pinned by the static_asserts below). Windows only; used by
// webview2_navigation_win.cpp.

#include "browserview/webview2/webview2_com_win.h"
#include "browserview/webview2/webview2_response_com_win.h"

namespace browserview::webview2 {

struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2ServerCertificateErrorDetectedEventArgs;
struct ICoreWebView2ServerCertificateErrorDetectedEventHandler;
struct ICoreWebView2LaunchingExternalUriSchemeEventArgs;
struct ICoreWebView2LaunchingExternalUriSchemeEventHandler;
struct ICoreWebView2Navigating;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2_14;
struct ICoreWebView2_18;
struct ICoreWebView2Controller4;

// ICoreWebView2 as the navigation events see it: the same object and table as ICoreWebView2,
// with the event slots this file calls typed.
struct ICoreWebView2NavigatingVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Navigating*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Navigating*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Navigating*);
  UnusedSlot get_Settings;
  UnusedSlot get_Source;
  UnusedSlot Navigate;
  UnusedSlot NavigateToString;
  // Before every navigation of the top document (links, scripts, forms, redirects, reloads);
  // Cancel keeps it from being made.
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
  (ICoreWebView2Navigating*, ICoreWebView2NavigationStartingEventHandler* handler,
   EventRegistrationToken* token);
  UnusedSlot remove_NavigationStarting;
  UnusedSlot add_ContentLoading;
  UnusedSlot remove_ContentLoading;
  UnusedSlot add_SourceChanged;
  UnusedSlot remove_SourceChanged;
  UnusedSlot add_HistoryChanged;
  UnusedSlot remove_HistoryChanged;
  // When a top-level navigation ends, successful or not (WebErrorStatus says why not).
  HRESULT(STDMETHODCALLTYPE* add_NavigationCompleted)
  (ICoreWebView2Navigating*, ICoreWebView2NavigationCompletedEventHandler* handler,
   EventRegistrationToken* token);
  UnusedSlot remove_NavigationCompleted;
  // Before every navigation of a frame inside the document (same arguments).
  HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)
  (ICoreWebView2Navigating*, ICoreWebView2NavigationStartingEventHandler* handler,
   EventRegistrationToken* token);
  UnusedSlot remove_FrameNavigationStarting;
  UnusedSlot add_FrameNavigationCompleted;
  UnusedSlot remove_FrameNavigationCompleted;
  UnusedSlot add_ScriptDialogOpening;
  UnusedSlot remove_ScriptDialogOpening;
  UnusedSlot add_PermissionRequested;
  UnusedSlot remove_PermissionRequested;
  UnusedSlot add_ProcessFailed;
  UnusedSlot remove_ProcessFailed;
  UnusedSlot AddScriptToExecuteOnDocumentCreated;
  UnusedSlot RemoveScriptToExecuteOnDocumentCreated;
  UnusedSlot ExecuteScript;
  UnusedSlot CapturePreview;
  UnusedSlot Reload;
  UnusedSlot PostWebMessageAsJson;
  UnusedSlot PostWebMessageAsString;
  UnusedSlot add_WebMessageReceived;
  UnusedSlot remove_WebMessageReceived;
  UnusedSlot CallDevToolsProtocolMethod;
  UnusedSlot get_BrowserProcessId;
  UnusedSlot get_CanGoBack;
  UnusedSlot get_CanGoForward;
  UnusedSlot GoBack;
  UnusedSlot GoForward;
  UnusedSlot GetDevToolsProtocolEventReceiver;
  UnusedSlot Stop;
  // window.open, target=_blank, shift-click: without Handled the runtime opens a popup of its
  // own.
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
  (ICoreWebView2Navigating*, ICoreWebView2NewWindowRequestedEventHandler* handler,
   EventRegistrationToken* token);
  UnusedSlot remove_NewWindowRequested;
  // The top document's title changed (a page of another origin shows it after its origin).
  HRESULT(STDMETHODCALLTYPE* add_DocumentTitleChanged)
  (ICoreWebView2Navigating*, ICoreWebView2DocumentTitleChangedEventHandler* handler,
   EventRegistrationToken* token);
  UnusedSlot remove_DocumentTitleChanged;
  // The title, allocated with CoTaskMemAlloc; the caller frees it.
  HRESULT(STDMETHODCALLTYPE* get_DocumentTitle)(ICoreWebView2Navigating*, LPWSTR* title);
};
struct ICoreWebView2Navigating {
  const ICoreWebView2NavigatingVtbl* lpVtbl;
};

// ICoreWebView2_14 (runtimes from 1.0.1245 on): every slot of ICoreWebView2 to
// ICoreWebView2_13, then the ServerCertificateErrorDetected event, raised for every resource
// whose server's certificate cannot be verified; unhandled, the runtime shows its warning page
// with a way past it.
struct ICoreWebView2_14Vtbl {
  ICoreWebView2_2Vtbl webView2;  // up to add_WebResourceResponseReceived (61)
  UnusedSlot remove_WebResourceResponseReceived;
  UnusedSlot NavigateWithWebResourceRequest;
  UnusedSlot add_DOMContentLoaded;
  UnusedSlot remove_DOMContentLoaded;
  UnusedSlot get_CookieManager;
  UnusedSlot get_Environment;
  UnusedSlot TrySuspend;  // ICoreWebView2_3
  UnusedSlot Resume;
  UnusedSlot get_IsSuspended;
  UnusedSlot SetVirtualHostNameToFolderMapping;
  UnusedSlot ClearVirtualHostNameToFolderMapping;
  UnusedSlot add_FrameCreated;  // ICoreWebView2_4
  UnusedSlot remove_FrameCreated;
  UnusedSlot add_DownloadStarting;
  UnusedSlot remove_DownloadStarting;
  UnusedSlot add_ClientCertificateRequested;  // ICoreWebView2_5
  UnusedSlot remove_ClientCertificateRequested;
  UnusedSlot OpenTaskManagerWindow;  // ICoreWebView2_6
  UnusedSlot PrintToPdf;             // ICoreWebView2_7
  UnusedSlot add_IsMutedChanged;     // ICoreWebView2_8
  UnusedSlot remove_IsMutedChanged;
  UnusedSlot get_IsMuted;
  UnusedSlot put_IsMuted;
  UnusedSlot add_IsDocumentPlayingAudioChanged;
  UnusedSlot remove_IsDocumentPlayingAudioChanged;
  UnusedSlot get_IsDocumentPlayingAudio;
  UnusedSlot add_IsDefaultDownloadDialogOpenChanged;  // ICoreWebView2_9
  UnusedSlot remove_IsDefaultDownloadDialogOpenChanged;
  UnusedSlot get_IsDefaultDownloadDialogOpen;
  UnusedSlot OpenDefaultDownloadDialog;
  UnusedSlot CloseDefaultDownloadDialog;
  UnusedSlot get_DefaultDownloadDialogCornerAlignment;
  UnusedSlot put_DefaultDownloadDialogCornerAlignment;
  UnusedSlot get_DefaultDownloadDialogMargin;
  UnusedSlot put_DefaultDownloadDialogMargin;
  UnusedSlot add_BasicAuthenticationRequested;  // ICoreWebView2_10
  UnusedSlot remove_BasicAuthenticationRequested;
  UnusedSlot CallDevToolsProtocolMethodForSession;  // ICoreWebView2_11
  UnusedSlot add_ContextMenuRequested;
  UnusedSlot remove_ContextMenuRequested;
  UnusedSlot add_StatusBarTextChanged;  // ICoreWebView2_12
  UnusedSlot remove_StatusBarTextChanged;
  UnusedSlot get_StatusBarText;
  UnusedSlot get_Profile;  // ICoreWebView2_13
  HRESULT(STDMETHODCALLTYPE* add_ServerCertificateErrorDetected)
  (ICoreWebView2_14*, ICoreWebView2ServerCertificateErrorDetectedEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2_14 {
  const ICoreWebView2_14Vtbl* lpVtbl;
};

// ICoreWebView2_18 (runtimes from 1.0.1823 on): then the LaunchingExternalUriScheme event,
// raised before a scheme registered with the system is handed to its program; unhandled, the
// runtime asks the user itself.
struct ICoreWebView2_18Vtbl {
  ICoreWebView2_14Vtbl webView14;
  UnusedSlot remove_ServerCertificateErrorDetected;
  UnusedSlot ClearServerCertificateErrorActions;
  UnusedSlot add_FaviconChanged;  // ICoreWebView2_15
  UnusedSlot remove_FaviconChanged;
  UnusedSlot get_FaviconUri;
  UnusedSlot GetFavicon;
  UnusedSlot Print;  // ICoreWebView2_16
  UnusedSlot ShowPrintUI;
  UnusedSlot PrintToPdfStream;
  UnusedSlot PostSharedBufferToScript;  // ICoreWebView2_17
  HRESULT(STDMETHODCALLTYPE* add_LaunchingExternalUriScheme)
  (ICoreWebView2_18*, ICoreWebView2LaunchingExternalUriSchemeEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2_18 {
  const ICoreWebView2_18Vtbl* lpVtbl;
};

// ICoreWebView2Controller4 (runtimes from 1.0.1185 on): AllowExternalDrop, TRUE by default:
// objects dragged from outside the browser may be dropped into it; FALSE refuses every such
// drop, the page's own drop handler included.
struct ICoreWebView2Controller4Vtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Controller4*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Controller4*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Controller4*);
  UnusedSlot controllerSlots[23];         // get_IsVisible to get_CoreWebView2
  UnusedSlot get_DefaultBackgroundColor;  // ICoreWebView2Controller2
  UnusedSlot put_DefaultBackgroundColor;
  UnusedSlot get_RasterizationScale;  // ICoreWebView2Controller3
  UnusedSlot put_RasterizationScale;
  UnusedSlot get_ShouldDetectMonitorScaleChanges;
  UnusedSlot put_ShouldDetectMonitorScaleChanges;
  UnusedSlot add_RasterizationScaleChanged;
  UnusedSlot remove_RasterizationScaleChanged;
  UnusedSlot get_BoundsMode;
  UnusedSlot put_BoundsMode;
  UnusedSlot get_AllowExternalDrop;
  HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(ICoreWebView2Controller4*, BOOL value);
};
struct ICoreWebView2Controller4 {
  const ICoreWebView2Controller4Vtbl* lpVtbl;
};

struct ICoreWebView2NavigationStartingEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2NavigationStartingEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2NavigationStartingEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2NavigationStartingEventArgs*);
  // The address to go to, allocated with CoTaskMemAlloc; the caller frees it.
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs*, LPWSTR* uri);
  // TRUE for a navigation the user started (a click, a form sent with a key), FALSE for one a
  // script, a meta refresh or the host started.
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)
  (ICoreWebView2NavigationStartingEventArgs*, BOOL* isUserInitiated);
  // TRUE when a server's redirect asks for this address; raised once for each step.
  HRESULT(STDMETHODCALLTYPE* get_IsRedirected)
  (ICoreWebView2NavigationStartingEventArgs*, BOOL* isRedirected);
  UnusedSlot get_RequestHeaders;
  UnusedSlot get_Cancel;
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2NavigationStartingEventArgs*, BOOL cancel);
  // The navigation's id: the same for every redirect of one navigation.
  HRESULT(STDMETHODCALLTYPE* get_NavigationId)
  (ICoreWebView2NavigationStartingEventArgs*, UINT64* navigationId);
};
struct ICoreWebView2NavigationStartingEventArgs {
  const ICoreWebView2NavigationStartingEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2NavigationCompletedEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2NavigationCompletedEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2NavigationCompletedEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2NavigationCompletedEventArgs*);
  HRESULT(STDMETHODCALLTYPE* get_IsSuccess)
  (ICoreWebView2NavigationCompletedEventArgs*, BOOL* isSuccess);
  // COREWEBVIEW2_WEB_ERROR_STATUS (navigation_policy.h: webErrorFailure).
  HRESULT(STDMETHODCALLTYPE* get_WebErrorStatus)
  (ICoreWebView2NavigationCompletedEventArgs*, int* webErrorStatus);
  HRESULT(STDMETHODCALLTYPE* get_NavigationId)
  (ICoreWebView2NavigationCompletedEventArgs*, UINT64* navigationId);
};
struct ICoreWebView2NavigationCompletedEventArgs {
  const ICoreWebView2NavigationCompletedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2NewWindowRequestedEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2NewWindowRequestedEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2NewWindowRequestedEventArgs*);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs*, LPWSTR* uri);
  UnusedSlot put_NewWindow;
  UnusedSlot get_NewWindow;
  // TRUE with no new window set: the page gets a window object that loads nothing and is closed
  // at once.
  HRESULT(STDMETHODCALLTYPE* put_Handled)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL handled);
  UnusedSlot get_Handled;
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)
  (ICoreWebView2NewWindowRequestedEventArgs*, BOOL* isUserInitiated);
};
struct ICoreWebView2NewWindowRequestedEventArgs {
  const ICoreWebView2NewWindowRequestedEventArgsVtbl* lpVtbl;
};

// COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION
inline constexpr int kCertificateErrorAlwaysAllow = 0;
inline constexpr int kCertificateErrorCancel = 1;
inline constexpr int kCertificateErrorDefault = 2;

struct ICoreWebView2ServerCertificateErrorDetectedEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2ServerCertificateErrorDetectedEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2ServerCertificateErrorDetectedEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2ServerCertificateErrorDetectedEventArgs*);
  HRESULT(STDMETHODCALLTYPE* get_ErrorStatus)
  (ICoreWebView2ServerCertificateErrorDetectedEventArgs*, int* errorStatus);
  HRESULT(STDMETHODCALLTYPE* get_RequestUri)
  (ICoreWebView2ServerCertificateErrorDetectedEventArgs*, LPWSTR* uri);
  UnusedSlot get_ServerCertificate;
  UnusedSlot get_Action;
  HRESULT(STDMETHODCALLTYPE* put_Action)
  (ICoreWebView2ServerCertificateErrorDetectedEventArgs*, int action);
};
struct ICoreWebView2ServerCertificateErrorDetectedEventArgs {
  const ICoreWebView2ServerCertificateErrorDetectedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2LaunchingExternalUriSchemeEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2LaunchingExternalUriSchemeEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2LaunchingExternalUriSchemeEventArgs*);
  HRESULT(STDMETHODCALLTYPE* get_Uri)
  (ICoreWebView2LaunchingExternalUriSchemeEventArgs*, LPWSTR* uri);
  UnusedSlot get_InitiatingOrigin;
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)
  (ICoreWebView2LaunchingExternalUriSchemeEventArgs*, BOOL* isUserInitiated);
  UnusedSlot get_Cancel;
  // TRUE: the scheme's program is not started and the runtime asks nobody.
  HRESULT(STDMETHODCALLTYPE* put_Cancel)
  (ICoreWebView2LaunchingExternalUriSchemeEventArgs*, BOOL cancel);
};
struct ICoreWebView2LaunchingExternalUriSchemeEventArgs {
  const ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2NavigationStartingEventHandler {
  const HandlerVtbl<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationStartingEventArgs*>* lpVtbl;
};
struct ICoreWebView2NavigationCompletedEventHandler {
  const HandlerVtbl<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                    ICoreWebView2NavigationCompletedEventArgs*>* lpVtbl;
};
struct ICoreWebView2NewWindowRequestedEventHandler {
  const HandlerVtbl<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2NewWindowRequestedEventArgs*>* lpVtbl;
};
struct ICoreWebView2ServerCertificateErrorDetectedEventHandler {
  const HandlerVtbl<ICoreWebView2ServerCertificateErrorDetectedEventHandler, ICoreWebView2*,
                    ICoreWebView2ServerCertificateErrorDetectedEventArgs*>* lpVtbl;
};
struct ICoreWebView2DocumentTitleChangedEventHandler {
  const HandlerVtbl<ICoreWebView2DocumentTitleChangedEventHandler, ICoreWebView2*, IUnknown*>*
      lpVtbl;
};
struct ICoreWebView2LaunchingExternalUriSchemeEventHandler {
  const HandlerVtbl<ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
                    ICoreWebView2LaunchingExternalUriSchemeEventArgs*>* lpVtbl;
};

inline constexpr GUID kIidWebView2_14 = {
    0x6daa4f10, 0x4a90, 0x4753, {0x88, 0x98, 0x77, 0xc5, 0xdf, 0x53, 0x41, 0x65}};
inline constexpr GUID kIidWebView2_18 = {
    0x7a626017, 0x28be, 0x49b2, {0xb8, 0x65, 0x3b, 0xa2, 0xb3, 0x52, 0x2d, 0x90}};
inline constexpr GUID kIidController4 = {
    0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
inline constexpr GUID kIidNavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kIidNavigationCompletedEventHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID kIidNewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIidServerCertificateErrorDetectedEventHandler = {
    0x969b3a26, 0xd85e, 0x4795, {0x81, 0x99, 0xfe, 0xf5, 0x73, 0x44, 0xda, 0x22}};
inline constexpr GUID kIidDocumentTitleChangedEventHandler = {
    0xf5f2b923, 0x953e, 0x4042, {0x9f, 0x95, 0xf3, 0xa1, 0x18, 0xe1, 0xaf, 0xd4}};
inline constexpr GUID kIidLaunchingExternalUriSchemeEventHandler = {
    0x74f712e0, 0x8165, 0x43a9, {0xa1, 0x3f, 0x0c, 0xce, 0x59, 0x7e, 0x75, 0xdf}};

// ICoreWebView2: add_NavigationStarting 7, add_NavigationCompleted 15,
// add_FrameNavigationStarting 17, add_NewWindowRequested 44 (after Stop, 43).
static_assert(slotOf<ICoreWebView2NavigatingVtbl>(offsetof(ICoreWebView2NavigatingVtbl,
                                                           add_NavigationStarting)) == 7);
static_assert(slotOf<ICoreWebView2NavigatingVtbl>(offsetof(ICoreWebView2NavigatingVtbl,
                                                           add_NavigationCompleted)) == 15);
static_assert(slotOf<ICoreWebView2NavigatingVtbl>(offsetof(ICoreWebView2NavigatingVtbl,
                                                           add_FrameNavigationStarting)) == 17);
static_assert(slotOf<ICoreWebView2NavigatingVtbl>(offsetof(ICoreWebView2NavigatingVtbl,
                                                           add_WebMessageReceived)) == 34);
static_assert(slotOf<ICoreWebView2NavigatingVtbl>(offsetof(ICoreWebView2NavigatingVtbl,
                                                           add_NewWindowRequested)) == 44);
static_assert(slotOf<ICoreWebView2NavigatingVtbl>(offsetof(ICoreWebView2NavigatingVtbl,
                                                           add_DocumentTitleChanged)) == 46);
static_assert(slotOf<ICoreWebView2NavigatingVtbl>(offsetof(ICoreWebView2NavigatingVtbl,
                                                           get_DocumentTitle)) == 48);
// ICoreWebView2_2 to _13 add 7, 5, 4, 2, 1, 1, 7, 9, 2, 3, 3 and 1 slots after 61:
// add_ServerCertificateErrorDetected is 106; _14's other two, _15's four, _16's three and
// _17's one put add_LaunchingExternalUriScheme at 117.
static_assert(slotOf<ICoreWebView2_14Vtbl>(offsetof(ICoreWebView2_14Vtbl, get_Environment)) == 67);
static_assert(slotOf<ICoreWebView2_14Vtbl>(offsetof(ICoreWebView2_14Vtbl,
                                                    add_BasicAuthenticationRequested)) == 97);
static_assert(slotOf<ICoreWebView2_14Vtbl>(offsetof(ICoreWebView2_14Vtbl,
                                                    add_ServerCertificateErrorDetected)) == 106);
static_assert(slotOf<ICoreWebView2_18Vtbl>(offsetof(ICoreWebView2_18Vtbl,
                                                    add_LaunchingExternalUriScheme)) == 117);
// ICoreWebView2Controller's 26 slots, Controller2's 2, Controller3's 8: put_AllowExternalDrop 37.
static_assert(slotOf<ICoreWebView2Controller4Vtbl>(offsetof(ICoreWebView2Controller4Vtbl,
                                                            put_AllowExternalDrop)) == 37);
// The arguments, in the documented order of each interface.
static_assert(slotOf<ICoreWebView2NavigationStartingEventArgsVtbl>(
                  offsetof(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel)) == 8);
static_assert(slotOf<ICoreWebView2NavigationStartingEventArgsVtbl>(
                  offsetof(ICoreWebView2NavigationStartingEventArgsVtbl, get_NavigationId)) == 9);
static_assert(slotOf<ICoreWebView2NavigationCompletedEventArgsVtbl>(
                  offsetof(ICoreWebView2NavigationCompletedEventArgsVtbl, get_NavigationId)) == 5);
static_assert(slotOf<ICoreWebView2NewWindowRequestedEventArgsVtbl>(
                  offsetof(ICoreWebView2NewWindowRequestedEventArgsVtbl, put_Handled)) == 6);
static_assert(slotOf<ICoreWebView2NewWindowRequestedEventArgsVtbl>(offsetof(
                  ICoreWebView2NewWindowRequestedEventArgsVtbl, get_IsUserInitiated)) == 8);
static_assert(slotOf<ICoreWebView2ServerCertificateErrorDetectedEventArgsVtbl>(offsetof(
                  ICoreWebView2ServerCertificateErrorDetectedEventArgsVtbl, put_Action)) == 7);
static_assert(slotOf<ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl>(
                  offsetof(ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl, put_Cancel)) == 7);

}  // namespace browserview::webview2
