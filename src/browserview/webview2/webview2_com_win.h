#pragma once
// The browser runtime's COM interfaces, as far as the host uses them, declared from the runtime's
// reference documentation. Each interface is a pointer to a table of function pointers (the COM
// binary layout): every slot up to the last one we call is declared in the documented order, so
// the index of each slot we call is right; the static_asserts below pin those indexes. Slots we
// never call are declared by name only, with an untyped pointer. Windows only: part of the
// Windows host, whose view is webview2_view_win.h; the helpers over it are
// webview2_com_helpers_win.h.

// WIN32_LEAN_AND_MEAN and NOMINMAX come from the build, for every file alike.
#include <windows.h>
// IUnknown and CoTaskMemFree
#include <objbase.h>

#include <cstddef>
#include <cstdint>

namespace browserview::webview2 {

// A slot the host never calls.
using UnusedSlot = void*;

struct EventRegistrationToken {
  std::int64_t value;
};

// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int kMoveFocusProgrammatic = 0;

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Environment5;
struct ICoreWebView2BrowserProcessExitedEventArgs;
struct ICoreWebView2BrowserProcessExitedEventHandler;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;

// Every interface starts with the three IUnknown slots: QueryInterface, AddRef, Release.

struct ICoreWebView2EnvironmentVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Environment*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Environment*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Environment*);
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (ICoreWebView2Environment*, HWND parentWindow,
   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
};
struct ICoreWebView2Environment {
  const ICoreWebView2EnvironmentVtbl* lpVtbl;
};

// ICoreWebView2Environment5 (runtimes from 1.0.992 on; asked for with QueryInterface): every
// slot of ICoreWebView2Environment to ICoreWebView2Environment4, then the BrowserProcessExited
// event, raised once all processes of the environment's browser process have ended and released
// the user data folder.
struct ICoreWebView2Environment5Vtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Environment5*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Environment5*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Environment5*);
  UnusedSlot CreateCoreWebView2Controller;
  UnusedSlot CreateWebResourceResponse;
  UnusedSlot get_BrowserVersionString;
  UnusedSlot add_NewBrowserVersionAvailable;
  UnusedSlot remove_NewBrowserVersionAvailable;
  UnusedSlot CreateWebResourceRequest;                 // ICoreWebView2Environment2
  UnusedSlot CreateCoreWebView2CompositionController;  // ICoreWebView2Environment3
  UnusedSlot CreateCoreWebView2PointerInfo;
  UnusedSlot GetAutomationProviderForWindow;  // ICoreWebView2Environment4
  HRESULT(STDMETHODCALLTYPE* add_BrowserProcessExited)
  (ICoreWebView2Environment5*, ICoreWebView2BrowserProcessExitedEventHandler* handler,
   EventRegistrationToken* token);
  UnusedSlot remove_BrowserProcessExited;
};
struct ICoreWebView2Environment5 {
  const ICoreWebView2Environment5Vtbl* lpVtbl;
};

struct ICoreWebView2ControllerVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Controller*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Controller*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Controller*);
  UnusedSlot get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller*, BOOL isVisible);
  UnusedSlot get_Bounds;
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller*, RECT bounds);
  UnusedSlot get_ZoomFactor;
  UnusedSlot put_ZoomFactor;
  UnusedSlot add_ZoomFactorChanged;
  UnusedSlot remove_ZoomFactorChanged;
  UnusedSlot SetBoundsAndZoomFactor;
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller*, int reason);
  UnusedSlot add_MoveFocusRequested;
  UnusedSlot remove_MoveFocusRequested;
  UnusedSlot add_GotFocus;
  UnusedSlot remove_GotFocus;
  UnusedSlot add_LostFocus;
  UnusedSlot remove_LostFocus;
  UnusedSlot add_AcceleratorKeyPressed;
  UnusedSlot remove_AcceleratorKeyPressed;
  UnusedSlot get_ParentWindow;
  UnusedSlot put_ParentWindow;
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller*);
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller*);
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller*, ICoreWebView2** webView);
};
struct ICoreWebView2Controller {
  const ICoreWebView2ControllerVtbl* lpVtbl;
};

struct ICoreWebView2Vtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2*);
  HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2*, ICoreWebView2Settings** settings);
  // The current top document's address, allocated with CoTaskMemAlloc; the caller frees it.
  HRESULT(STDMETHODCALLTYPE* get_Source)(ICoreWebView2*, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2*, LPCWSTR uri);
  UnusedSlot NavigateToString;
  UnusedSlot add_NavigationStarting;
  UnusedSlot remove_NavigationStarting;
  // Runs when a new top-level document starts, before its content and its start-up scripts;
  // not for navigations within the same document.
  HRESULT(STDMETHODCALLTYPE* add_ContentLoading)
  (ICoreWebView2*, ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token);
  UnusedSlot remove_ContentLoading;
  UnusedSlot add_SourceChanged;
  UnusedSlot remove_SourceChanged;
  UnusedSlot add_HistoryChanged;
  UnusedSlot remove_HistoryChanged;
  UnusedSlot add_NavigationCompleted;
  UnusedSlot remove_NavigationCompleted;
  UnusedSlot add_FrameNavigationStarting;
  UnusedSlot remove_FrameNavigationStarting;
  UnusedSlot add_FrameNavigationCompleted;
  UnusedSlot remove_FrameNavigationCompleted;
  UnusedSlot add_ScriptDialogOpening;
  UnusedSlot remove_ScriptDialogOpening;
  UnusedSlot add_PermissionRequested;
  UnusedSlot remove_PermissionRequested;
  // Runs when a process of the browser ends unexpectedly or a page's process stops responding.
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)
  (ICoreWebView2*, ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token);
  UnusedSlot remove_ProcessFailed;
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)
  (ICoreWebView2*, LPCWSTR javaScript,
   ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler);
  UnusedSlot RemoveScriptToExecuteOnDocumentCreated;
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)
  (ICoreWebView2*, LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler);
  UnusedSlot CapturePreview;
  UnusedSlot Reload;
  UnusedSlot PostWebMessageAsJson;
  UnusedSlot PostWebMessageAsString;
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)
  (ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2 {
  const ICoreWebView2Vtbl* lpVtbl;
};

struct ICoreWebView2SettingsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Settings*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Settings*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Settings*);
  UnusedSlot get_IsScriptEnabled;
  UnusedSlot put_IsScriptEnabled;
  UnusedSlot get_IsWebMessageEnabled;
  UnusedSlot put_IsWebMessageEnabled;
  UnusedSlot get_AreDefaultScriptDialogsEnabled;
  UnusedSlot put_AreDefaultScriptDialogsEnabled;
  UnusedSlot get_IsStatusBarEnabled;
  UnusedSlot put_IsStatusBarEnabled;
  UnusedSlot get_AreDevToolsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings*, BOOL enabled);
  UnusedSlot get_AreDefaultContextMenusEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)
  (ICoreWebView2Settings*, BOOL enabled);
};
struct ICoreWebView2Settings {
  const ICoreWebView2SettingsVtbl* lpVtbl;
};

struct ICoreWebView2WebMessageReceivedEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2WebMessageReceivedEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2WebMessageReceivedEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2WebMessageReceivedEventArgs*);
  // The address of the document that posted the message, allocated with CoTaskMemAlloc; the
  // caller frees it.
  HRESULT(STDMETHODCALLTYPE* get_Source)
  (ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* source);
  UnusedSlot get_WebMessageAsJson;
  // The message as the page's string; fails when the page posted something else. The text is
  // allocated with CoTaskMemAlloc and belongs to the caller.
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)
  (ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* webMessageAsString);
};
struct ICoreWebView2WebMessageReceivedEventArgs {
  const ICoreWebView2WebMessageReceivedEventArgsVtbl* lpVtbl;
};

// What failed, as ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind tells it
// (COREWEBVIEW2_PROCESS_FAILED_KIND).
enum ProcessFailedKind : int {
  // The browser process ended: the view is closed for good and must be made anew.
  kBrowserProcessExited = 0,
  // The top document's process ended; the runtime shows an error page in its place.
  kRenderProcessExited = 1,
  // The top document's process does not respond; repeated every few seconds while it lasts.
  kRenderProcessUnresponsive = 2,
  // A process of some frames only ended; the frames show an error page, the document stays.
  kFrameRenderProcessExited = 3,
  // Helper processes, which the runtime starts again by itself.
  kUtilityProcessExited = 4,
  kSandboxHelperProcessExited = 5,
  kGpuProcessExited = 6,
  kPpapiPluginProcessExited = 7,
  kPpapiBrokerProcessExited = 8,
  kUnknownProcessExited = 9,
};

struct ICoreWebView2ProcessFailedEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2ProcessFailedEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2ProcessFailedEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2ProcessFailedEventArgs*);
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)
  (ICoreWebView2ProcessFailedEventArgs*, int* processFailedKind);
};
struct ICoreWebView2ProcessFailedEventArgs {
  const ICoreWebView2ProcessFailedEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2ContentLoadingEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2ContentLoadingEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2ContentLoadingEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2ContentLoadingEventArgs*);
  // TRUE when the content loading is the runtime's own error page (a failed navigation, a page
  // whose process ended), not a document of the address asked for.
  HRESULT(STDMETHODCALLTYPE* get_IsErrorPage)(ICoreWebView2ContentLoadingEventArgs*, BOOL* value);
  UnusedSlot get_NavigationId;
};
struct ICoreWebView2ContentLoadingEventArgs {
  const ICoreWebView2ContentLoadingEventArgsVtbl* lpVtbl;
};

// The handlers the host implements: IUnknown and one Invoke.
template <class Self, class... Args>
struct HandlerVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);
  ULONG(STDMETHODCALLTYPE* Release)(Self*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(Self*, Args...);
};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  const HandlerVtbl<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                    ICoreWebView2Environment*>* lpVtbl;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler {
  const HandlerVtbl<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                    ICoreWebView2Controller*>* lpVtbl;
};
struct ICoreWebView2WebMessageReceivedEventHandler {
  const HandlerVtbl<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebMessageReceivedEventArgs*>* lpVtbl;
};
struct ICoreWebView2ContentLoadingEventHandler {
  const HandlerVtbl<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                    ICoreWebView2ContentLoadingEventArgs*>* lpVtbl;
};
struct ICoreWebView2ProcessFailedEventHandler {
  const HandlerVtbl<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                    ICoreWebView2ProcessFailedEventArgs*>* lpVtbl;
};
struct ICoreWebView2BrowserProcessExitedEventHandler {
  const HandlerVtbl<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
                    ICoreWebView2BrowserProcessExitedEventArgs*>* lpVtbl;
};
struct ICoreWebView2ExecuteScriptCompletedHandler {
  const HandlerVtbl<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>* lpVtbl;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler {
  const HandlerVtbl<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                    LPCWSTR>* lpVtbl;
};

// Interface ids of the runtime's interfaces the host asks for.
inline constexpr GUID kIidEnvironment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr GUID kIidEnvironment5 = {
    0x319e423d, 0xe0d7, 0x4b8d, {0x92, 0x54, 0xae, 0x94, 0x75, 0xde, 0x9b, 0x17}};

// Interface ids of the handlers, which answer QueryInterface for them.
inline constexpr GUID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kIidCreateEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIidCreateControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIidWebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIidContentLoadingEventHandler = {
    0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};
inline constexpr GUID kIidProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID kIidBrowserProcessExitedEventHandler = {
    0xfa504257, 0xa216, 0x4911, {0xa8, 0x60, 0xfe, 0x88, 0x25, 0x71, 0x28, 0x61}};
inline constexpr GUID kIidExecuteScriptCompletedHandler = {
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr GUID kIidAddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// The runtime DLL's own entry point for making an environment: whether to join a running
// browser process of the same data folder, which kind of runtime the DLL is, the user-data
// folder (null: the default), environment options (null: defaults), and the completion handler.
using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(
    bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder,
    IUnknown* environmentOptions, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
inline constexpr char kCreateEnvironmentEntryName[] = "CreateWebViewEnvironmentWithOptionsInternal";
// The Evergreen runtime, as its installer registers it.
inline constexpr int kRuntimeTypeInstalled = 0;

// Slot indexes, counted from QueryInterface = 0, in the order of the interface reference.
template <class Vtbl>
constexpr std::size_t slotOf(std::size_t offset) {
  return offset / sizeof(void*);
}
// ICoreWebView2Environment: CreateCoreWebView2Controller follows IUnknown.
static_assert(slotOf<ICoreWebView2EnvironmentVtbl>(offsetof(ICoreWebView2EnvironmentVtbl,
                                                            CreateCoreWebView2Controller)) == 3);
// ICoreWebView2Environment5: ICoreWebView2Environment's CreateCoreWebView2Controller,
// CreateWebResourceResponse, get_BrowserVersionString, add/remove_NewBrowserVersionAvailable;
// Environment2's CreateWebResourceRequest; Environment3's CreateCoreWebView2CompositionController
// and CreateCoreWebView2PointerInfo; Environment4's GetAutomationProviderForWindow; then
// add/remove_BrowserProcessExited.
static_assert(slotOf<ICoreWebView2Environment5Vtbl>(offsetof(ICoreWebView2Environment5Vtbl,
                                                             add_BrowserProcessExited)) == 12);
// ICoreWebView2ContentLoadingEventArgs: get_IsErrorPage, get_NavigationId.
static_assert(slotOf<ICoreWebView2ContentLoadingEventArgsVtbl>(
                  offsetof(ICoreWebView2ContentLoadingEventArgsVtbl, get_IsErrorPage)) == 3);
// ICoreWebView2Controller: IsVisible, Bounds, ZoomFactor (get/put each), ZoomFactorChanged
// (add/remove), SetBoundsAndZoomFactor, MoveFocus, MoveFocusRequested, GotFocus, LostFocus,
// AcceleratorKeyPressed (add/remove each), ParentWindow (get/put),
// NotifyParentWindowPositionChanged, Close, get_CoreWebView2.
static_assert(slotOf<ICoreWebView2ControllerVtbl>(offsetof(ICoreWebView2ControllerVtbl,
                                                           put_IsVisible)) == 4);
static_assert(slotOf<ICoreWebView2ControllerVtbl>(offsetof(ICoreWebView2ControllerVtbl,
                                                           put_Bounds)) == 6);
static_assert(slotOf<ICoreWebView2ControllerVtbl>(offsetof(ICoreWebView2ControllerVtbl,
                                                           MoveFocus)) == 12);
static_assert(slotOf<ICoreWebView2ControllerVtbl>(offsetof(ICoreWebView2ControllerVtbl,
                                                           NotifyParentWindowPositionChanged)) ==
              23);
static_assert(slotOf<ICoreWebView2ControllerVtbl>(offsetof(ICoreWebView2ControllerVtbl, Close)) ==
              24);
static_assert(slotOf<ICoreWebView2ControllerVtbl>(offsetof(ICoreWebView2ControllerVtbl,
                                                           get_CoreWebView2)) == 25);
// ICoreWebView2: get_Settings, get_Source, Navigate, NavigateToString, then add/remove of
// NavigationStarting, ContentLoading, SourceChanged, HistoryChanged, NavigationCompleted,
// FrameNavigationStarting, FrameNavigationCompleted, ScriptDialogOpening, PermissionRequested,
// ProcessFailed, then Add/RemoveScriptToExecuteOnDocumentCreated, ExecuteScript, CapturePreview,
// Reload, PostWebMessageAsJson, PostWebMessageAsString, add_WebMessageReceived.
static_assert(slotOf<ICoreWebView2Vtbl>(offsetof(ICoreWebView2Vtbl, get_Settings)) == 3);
static_assert(slotOf<ICoreWebView2Vtbl>(offsetof(ICoreWebView2Vtbl, get_Source)) == 4);
static_assert(slotOf<ICoreWebView2Vtbl>(offsetof(ICoreWebView2Vtbl, Navigate)) == 5);
static_assert(slotOf<ICoreWebView2Vtbl>(offsetof(ICoreWebView2Vtbl, add_ContentLoading)) == 9);
static_assert(slotOf<ICoreWebView2Vtbl>(offsetof(ICoreWebView2Vtbl, add_ProcessFailed)) == 25);
static_assert(slotOf<ICoreWebView2Vtbl>(offsetof(ICoreWebView2Vtbl,
                                                 AddScriptToExecuteOnDocumentCreated)) == 27);
static_assert(slotOf<ICoreWebView2Vtbl>(offsetof(ICoreWebView2Vtbl, ExecuteScript)) == 29);
static_assert(slotOf<ICoreWebView2Vtbl>(offsetof(ICoreWebView2Vtbl, add_WebMessageReceived)) == 34);
// ICoreWebView2Settings: get/put of IsScriptEnabled, IsWebMessageEnabled,
// AreDefaultScriptDialogsEnabled, IsStatusBarEnabled, AreDevToolsEnabled,
// AreDefaultContextMenusEnabled.
static_assert(slotOf<ICoreWebView2SettingsVtbl>(offsetof(ICoreWebView2SettingsVtbl,
                                                         put_AreDevToolsEnabled)) == 12);
static_assert(slotOf<ICoreWebView2SettingsVtbl>(offsetof(ICoreWebView2SettingsVtbl,
                                                         put_AreDefaultContextMenusEnabled)) == 14);
// ICoreWebView2WebMessageReceivedEventArgs: get_Source, get_WebMessageAsJson,
// TryGetWebMessageAsString.
static_assert(slotOf<ICoreWebView2WebMessageReceivedEventArgsVtbl>(
                  offsetof(ICoreWebView2WebMessageReceivedEventArgsVtbl, get_Source)) == 3);
static_assert(slotOf<ICoreWebView2WebMessageReceivedEventArgsVtbl>(offsetof(
                  ICoreWebView2WebMessageReceivedEventArgsVtbl, TryGetWebMessageAsString)) == 5);
// ICoreWebView2ProcessFailedEventArgs: get_ProcessFailedKind follows IUnknown.
static_assert(slotOf<ICoreWebView2ProcessFailedEventArgsVtbl>(
                  offsetof(ICoreWebView2ProcessFailedEventArgsVtbl, get_ProcessFailedKind)) == 3);
// Handlers: Invoke follows IUnknown.
static_assert(slotOf<HandlerVtbl<ICoreWebView2WebMessageReceivedEventHandler>>(
                  offsetof(HandlerVtbl<ICoreWebView2WebMessageReceivedEventHandler>, Invoke)) == 3);

}  // namespace browserview::webview2
