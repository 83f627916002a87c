// Windows: the settings of a view's browser that decide what a page may do with the keys, the
// status bar, the profile, script dialogs and error pages (webview2_settings_com_win.h). Called by
// attachBrowser in browser_creation_win.cpp, before the first navigation.

#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_settings_com_win.h"
#include "core/log.h"

namespace browserview::webview2 {

void applyPageSettings(ICoreWebView2Settings* settings) {
  if (settings == nullptr) return;
  // Every settings object has the status bar's slot: the first table is the same in all.
  auto* common = reinterpret_cast<ICoreWebView2Settings4*>(settings);
  common->lpVtbl->put_IsStatusBarEnabled(common, FALSE);
  // Behind our message a failed load would otherwise show the runtime's English page for a
  // moment, and its address would count as a document.
  common->lpVtbl->put_IsBuiltInErrorPageEnabled(common, FALSE);
  // Every dialog then comes to ScriptDialogOpening, where only the server's page gets one.
  common->lpVtbl->put_AreDefaultScriptDialogsEnabled(common, FALSE);

  ComRef<ICoreWebView2Settings4> latest;
  if (SUCCEEDED(settings->lpVtbl->QueryInterface(settings, kIidSettings4,
                                                 reinterpret_cast<void**>(latest.out()))) &&
      latest) {
    latest.get()->lpVtbl->put_AreBrowserAcceleratorKeysEnabled(latest.get(), FALSE);
    latest.get()->lpVtbl->put_IsGeneralAutofillEnabled(latest.get(), FALSE);
    latest.get()->lpVtbl->put_IsPasswordAutosaveEnabled(latest.get(), FALSE);
    return;
  }
  ComRef<ICoreWebView2Settings4> keys;  // a Settings3: the table up to the accelerator keys
  if (SUCCEEDED(settings->lpVtbl->QueryInterface(settings, kIidSettings3,
                                                 reinterpret_cast<void**>(keys.out()))) &&
      keys) {
    keys.get()->lpVtbl->put_AreBrowserAcceleratorKeysEnabled(keys.get(), FALSE);
    core::writeLog("WebView2 runtime has no autofill setting: the profile keeps form entries");
    return;
  }
  core::writeLog(
      "WebView2 runtime has no accelerator key setting: F5, Ctrl+R and Ctrl+P act on the browser");
}

}  // namespace browserview::webview2
