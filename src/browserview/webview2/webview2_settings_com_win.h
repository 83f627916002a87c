#pragma once
// The runtime's settings interfaces the host sets beyond ICoreWebView2Settings (which
// webview2_com_win.h declares): ICoreWebView2Settings3 and ICoreWebView2Settings4, asked for
// with QueryInterface on the settings object, declared from the runtime's reference
// documentation in the manner of webview2_com_win.h, every slot in the documented order and
// pinned by the static_asserts below. Windows only; used by webview2/page_settings_win.cpp.

#include "browserview/webview2/webview2_com_win.h"

namespace browserview::webview2 {

struct ICoreWebView2Settings4;

// ICoreWebView2Settings (18 slots), ICoreWebView2Settings2 (the user agent, 2), then
// ICoreWebView2Settings3 (browser accelerator keys, 2; runtimes from 1.0.864) and
// ICoreWebView2Settings4 (autofill, 4; runtimes from 1.0.902). A Settings3 object is this
// table up to put_AreBrowserAcceleratorKeysEnabled.
struct ICoreWebView2Settings4Vtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Settings4*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Settings4*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Settings4*);
  UnusedSlot get_IsScriptEnabled;
  UnusedSlot put_IsScriptEnabled;
  UnusedSlot get_IsWebMessageEnabled;
  UnusedSlot put_IsWebMessageEnabled;
  UnusedSlot get_AreDefaultScriptDialogsEnabled;
  // FALSE, from the next document on: the runtime shows no alert, confirm, prompt or
  // beforeunload dialog of its own and raises ScriptDialogOpening instead.
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultScriptDialogsEnabled)
  (ICoreWebView2Settings4*, BOOL enabled);
  UnusedSlot get_IsStatusBarEnabled;
  // The status bar shows the address under the pointer in a corner of the page.
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(ICoreWebView2Settings4*, BOOL enabled);
  UnusedSlot get_AreDevToolsEnabled;
  UnusedSlot put_AreDevToolsEnabled;
  UnusedSlot get_AreDefaultContextMenusEnabled;
  UnusedSlot put_AreDefaultContextMenusEnabled;
  UnusedSlot get_AreHostObjectsAllowed;
  UnusedSlot put_AreHostObjectsAllowed;
  UnusedSlot get_IsZoomControlEnabled;
  UnusedSlot put_IsZoomControlEnabled;
  UnusedSlot get_IsBuiltInErrorPageEnabled;
  // FALSE: a failed navigation or a page whose process ended shows a blank page in place of the
  // runtime's error page.
  HRESULT(STDMETHODCALLTYPE* put_IsBuiltInErrorPageEnabled)(ICoreWebView2Settings4*, BOOL enabled);
  UnusedSlot get_UserAgent;
  UnusedSlot put_UserAgent;
  UnusedSlot get_AreBrowserAcceleratorKeysEnabled;
  // FALSE: F5, Ctrl+R, Ctrl+P, Ctrl+F, Alt+Left and the like reach the page as key events
  // instead of reloading, printing, finding or going back.
  HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)
  (ICoreWebView2Settings4*, BOOL enabled);
  UnusedSlot get_IsPasswordAutosaveEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsPasswordAutosaveEnabled)(ICoreWebView2Settings4*, BOOL enabled);
  UnusedSlot get_IsGeneralAutofillEnabled;
  // FALSE: nothing typed into a form is kept in the profile or offered again.
  HRESULT(STDMETHODCALLTYPE* put_IsGeneralAutofillEnabled)(ICoreWebView2Settings4*, BOOL enabled);
};
struct ICoreWebView2Settings4 {
  const ICoreWebView2Settings4Vtbl* lpVtbl;
};

inline constexpr GUID kIidSettings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
inline constexpr GUID kIidSettings4 = {
    0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};

// The settings' slots: IsScriptEnabled … IsBuiltInErrorPageEnabled (3-20), UserAgent (21-22),
// AreBrowserAcceleratorKeysEnabled (23-24), IsPasswordAutosaveEnabled (25-26),
// IsGeneralAutofillEnabled (27-28); the same table as ICoreWebView2SettingsVtbl where they meet.
static_assert(slotOf<ICoreWebView2Settings4Vtbl>(offsetof(ICoreWebView2Settings4Vtbl,
                                                          put_AreDefaultScriptDialogsEnabled)) ==
              8);
static_assert(slotOf<ICoreWebView2Settings4Vtbl>(offsetof(ICoreWebView2Settings4Vtbl,
                                                          put_IsStatusBarEnabled)) == 10);
static_assert(slotOf<ICoreWebView2Settings4Vtbl>(offsetof(ICoreWebView2Settings4Vtbl,
                                                          put_IsBuiltInErrorPageEnabled)) == 20);
static_assert(offsetof(ICoreWebView2Settings4Vtbl, put_AreDevToolsEnabled) ==
              offsetof(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled));
static_assert(slotOf<ICoreWebView2Settings4Vtbl>(offsetof(ICoreWebView2Settings4Vtbl,
                                                          put_AreBrowserAcceleratorKeysEnabled)) ==
              24);
static_assert(slotOf<ICoreWebView2Settings4Vtbl>(offsetof(ICoreWebView2Settings4Vtbl,
                                                          put_IsPasswordAutosaveEnabled)) == 26);
static_assert(slotOf<ICoreWebView2Settings4Vtbl>(offsetof(ICoreWebView2Settings4Vtbl,
                                                          put_IsGeneralAutofillEnabled)) == 28);

// What every view's browser is set to before its first page, beyond developer tools and context
// menus: no script dialogs of the runtime's own (the program decides each, script_dialogs_win.h),
// no built-in error page (the window shows its own message, load_failure_message_win.h), no
// status bar, browser accelerator keys off (the keys are the page's), no autofill and
// no password autosave (what a technician types into a console is not kept in the profile). A
// runtime without Settings3 or Settings4 keeps its defaults for those, which the log says.
void applyPageSettings(ICoreWebView2Settings* settings);

}  // namespace browserview::webview2
