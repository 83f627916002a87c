#pragma once
// The runtime's ScriptDialogOpening event (ICoreWebView2, raised once the settings'
// AreDefaultScriptDialogsEnabled is FALSE) and the deferral it hands out, declared from the
// runtime's reference documentation in the manner of webview2_com_win.h: every slot up to the
// last one called, in the documented order, pinned by the static_asserts below. Windows only;
// used by webview2/script_dialogs_win.cpp.

#include <functional>
#include <optional>
#include <string>

#include "browserview/script_dialog.h"
#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_com_win.h"

namespace browserview::webview2 {

struct ICoreWebView2Dialogs;
struct ICoreWebView2Deferral;
struct ICoreWebView2ScriptDialogOpeningEventArgs;
struct ICoreWebView2ScriptDialogOpeningEventHandler;

// ICoreWebView2 seen up to add_ScriptDialogOpening (every runtime has it).
struct ICoreWebView2DialogsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Dialogs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Dialogs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Dialogs*);
  UnusedSlot before[18];  // get_Settings … remove_FrameNavigationCompleted
  HRESULT(STDMETHODCALLTYPE* add_ScriptDialogOpening)
  (ICoreWebView2Dialogs*, ICoreWebView2ScriptDialogOpeningEventHandler* handler,
   EventRegistrationToken* token);
};
struct ICoreWebView2Dialogs {
  const ICoreWebView2DialogsVtbl* lpVtbl;
};

// Ends an event whose handler took it: the runtime then reads what the handler set.
struct ICoreWebView2DeferralVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2Deferral*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2Deferral*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2Deferral*);
  // Once per deferral.
  HRESULT(STDMETHODCALLTYPE* Complete)(ICoreWebView2Deferral*);
};
struct ICoreWebView2Deferral {
  const ICoreWebView2DeferralVtbl* lpVtbl;
};

// COREWEBVIEW2_SCRIPT_DIALOG_KIND: alert 0, confirm 1, prompt 2, beforeunload 3.
struct ICoreWebView2ScriptDialogOpeningEventArgsVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)
  (ICoreWebView2ScriptDialogOpeningEventArgs*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2ScriptDialogOpeningEventArgs*);
  ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2ScriptDialogOpeningEventArgs*);
  // The address of the page that asked: the runtime names no frame.
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2ScriptDialogOpeningEventArgs*, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* get_Kind)(ICoreWebView2ScriptDialogOpeningEventArgs*, int* kind);
  // The first argument of alert, confirm and prompt; empty for beforeunload.
  HRESULT(STDMETHODCALLTYPE* get_Message)
  (ICoreWebView2ScriptDialogOpeningEventArgs*, LPWSTR* message);
  // OK for confirm, prompt and beforeunload; not called, the page sees a cancelled dialog.
  HRESULT(STDMETHODCALLTYPE* Accept)(ICoreWebView2ScriptDialogOpeningEventArgs*);
  // The second argument of prompt.
  HRESULT(STDMETHODCALLTYPE* get_DefaultText)
  (ICoreWebView2ScriptDialogOpeningEventArgs*, LPWSTR* defaultText);
  UnusedSlot get_ResultText;
  // What prompt returns when Accept was called.
  HRESULT(STDMETHODCALLTYPE* put_ResultText)
  (ICoreWebView2ScriptDialogOpeningEventArgs*, LPCWSTR resultText);
  // The page waits until the deferral is completed instead of until the handler returns.
  HRESULT(STDMETHODCALLTYPE* GetDeferral)
  (ICoreWebView2ScriptDialogOpeningEventArgs*, ICoreWebView2Deferral** deferral);
};
struct ICoreWebView2ScriptDialogOpeningEventArgs {
  const ICoreWebView2ScriptDialogOpeningEventArgsVtbl* lpVtbl;
};

struct ICoreWebView2ScriptDialogOpeningEventHandler {
  const HandlerVtbl<ICoreWebView2ScriptDialogOpeningEventHandler, ICoreWebView2*,
                    ICoreWebView2ScriptDialogOpeningEventArgs*>* lpVtbl;
};
using ScriptDialogHandler = Handler<ICoreWebView2ScriptDialogOpeningEventHandler, ICoreWebView2*,
                                    ICoreWebView2ScriptDialogOpeningEventArgs*>;

inline constexpr GUID kIidScriptDialogOpeningEventHandler = {
    0xef381bf9, 0xafa8, 0x4e37, {0x91, 0xc4, 0x8a, 0xc4, 0x85, 0x24, 0xbd, 0xfb}};

// ICoreWebView2: get_Settings, get_Source, Navigate, NavigateToString, then add/remove of
// NavigationStarting, ContentLoading, SourceChanged, HistoryChanged, NavigationCompleted,
// FrameNavigationStarting, FrameNavigationCompleted: add_ScriptDialogOpening is 21.
static_assert(slotOf<ICoreWebView2DialogsVtbl>(offsetof(ICoreWebView2DialogsVtbl,
                                                        add_ScriptDialogOpening)) == 21);
static_assert(slotOf<ICoreWebView2DeferralVtbl>(offsetof(ICoreWebView2DeferralVtbl, Complete)) ==
              3);
// The arguments: get_Uri, get_Kind, get_Message, Accept, get_DefaultText, get/put_ResultText,
// GetDeferral.
static_assert(slotOf<ICoreWebView2ScriptDialogOpeningEventArgsVtbl>(
                  offsetof(ICoreWebView2ScriptDialogOpeningEventArgsVtbl, Accept)) == 6);
static_assert(slotOf<ICoreWebView2ScriptDialogOpeningEventArgsVtbl>(
                  offsetof(ICoreWebView2ScriptDialogOpeningEventArgsVtbl, put_ResultText)) == 9);
static_assert(slotOf<ICoreWebView2ScriptDialogOpeningEventArgsVtbl>(
                  offsetof(ICoreWebView2ScriptDialogOpeningEventArgsVtbl, GetDeferral)) == 10);

// A script dialog as the runtime asks for it.
struct ScriptDialogRequest {
  std::string address;  // the asking page's
  ScriptDialogKind kind = ScriptDialogKind::alert;
  std::string message;
  std::string defaultText;
};
// The technician's answer: nothing for a dismissed dialog, else the text prompt returns (empty
// for the other kinds).
using ScriptDialogAnswer = std::function<void(std::optional<std::string> accepted)>;
// Decides a dialog at once: false dismisses it (no Accept, the page sees a cancelled dialog);
// true hands it to `show`, which must call the answer exactly once, later, from the view's loop.
using ScriptDialogDecision = std::function<bool(const ScriptDialogRequest& request)>;
using ScriptDialogShow =
    std::function<void(const ScriptDialogRequest& request, ScriptDialogAnswer answer)>;
HRESULT watchScriptDialogs(ICoreWebView2* webView, ScriptDialogDecision allowed,
                           ScriptDialogShow show);

}  // namespace browserview::webview2
