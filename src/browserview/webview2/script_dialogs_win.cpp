// Windows: the script dialogs of a view's pages (alert, confirm, prompt, beforeunload), which the
// runtime hands to ScriptDialogOpening once its own are off (page_settings_win.cpp). The event
// names the asking page's address but no frame, so the decision is by that address (and by the
// view's trusted document), made at once; an allowed dialog is shown by the program
// (script_dialog_window_win.h) under the event's deferral, so the runtime's callback returns at
// once and the page waits for the technician's answer. Declared in webview2_dialogs_com_win.h;
// set up by attachBrowser in browser_creation_win.cpp.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "browserview/webview2/webview2_com_helpers_win.h"
#include "browserview/webview2/webview2_dialogs_com_win.h"

namespace browserview::webview2 {
namespace {

// One of the arguments' texts; empty when it cannot be had.
template <class Getter>
std::string textOf(ICoreWebView2ScriptDialogOpeningEventArgs* args, Getter getter) {
  LPWSTR text = nullptr;
  const HRESULT result = (args->lpVtbl->*getter)(args, &text);
  if (FAILED(result)) {
    CoTaskMemFree(text);
    return std::string();
  }
  return takeText(text);
}

// A dialog the page waits for: its arguments and the deferral, answered once. One that is never
// answered (its view went without a word) is completed as dismissed, so no page waits forever.
class PendingDialog {
 public:
  PendingDialog(ICoreWebView2ScriptDialogOpeningEventArgs* args, ICoreWebView2Deferral* deferral,
                ScriptDialogKind kind)
      : deferral_(deferral), kind_(kind) {
    args_.share(args);
  }
  PendingDialog(const PendingDialog&) = delete;
  PendingDialog& operator=(const PendingDialog&) = delete;
  ~PendingDialog() { answer(std::nullopt); }

  void answer(const std::optional<std::string>& accepted) {
    if (!deferral_) return;
    ICoreWebView2ScriptDialogOpeningEventArgs* args = args_.get();
    if (accepted && args != nullptr) {
      bool set = true;
      if (kind_ == ScriptDialogKind::prompt) {
        const core::Result<std::wstring> wide = core::win::toWide(*accepted);
        set = wide && SUCCEEDED(args->lpVtbl->put_ResultText(args, wide->c_str()));
      }
      // A text that cannot be handed over is no answer: the page sees a cancelled prompt.
      if (set) args->lpVtbl->Accept(args);
    }
    deferral_.get()->lpVtbl->Complete(deferral_.get());
    deferral_.reset();
    args_.reset();
  }

 private:
  ComRef<ICoreWebView2ScriptDialogOpeningEventArgs> args_;
  ComRef<ICoreWebView2Deferral> deferral_;
  const ScriptDialogKind kind_;
};

}  // namespace

HRESULT watchScriptDialogs(ICoreWebView2* webView, ScriptDialogDecision allowed,
                           ScriptDialogShow show) {
  ICoreWebView2ScriptDialogOpeningEventHandler* handler = ScriptDialogHandler::make(
      kIidScriptDialogOpeningEventHandler,
      [allowed = std::move(allowed), show = std::move(show)](
          ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
        if (args == nullptr) return S_OK;
        int number = -1;
        if (FAILED(args->lpVtbl->get_Kind(args, &number))) number = -1;
        const std::optional<ScriptDialogKind> kind = scriptDialogKindOfWebView2(number);
        ScriptDialogRequest request;
        using Args = ICoreWebView2ScriptDialogOpeningEventArgsVtbl;
        request.address = textOf(args, &Args::get_Uri);
        if (kind) request.kind = *kind;
        request.message = textOf(args, &Args::get_Message);
        request.defaultText = textOf(args, &Args::get_DefaultText);
        // Returning without Accept is the dismissal the page sees: alert returns, confirm and
        // beforeunload say no, prompt returns null.
        if (!kind || !allowed(request)) return S_OK;
        ComRef<ICoreWebView2Deferral> deferral;
        if (FAILED(args->lpVtbl->GetDeferral(args, deferral.out())) || !deferral) return S_OK;
        auto pending = std::make_shared<PendingDialog>(args, deferral.detach(), *kind);
        show(request,
             [pending](std::optional<std::string> accepted) { pending->answer(accepted); });
        return S_OK;
      });
  EventRegistrationToken token{};
  auto* dialogs = reinterpret_cast<ICoreWebView2Dialogs*>(webView);
  const HRESULT result = dialogs->lpVtbl->add_ScriptDialogOpening(dialogs, handler, &token);
  ScriptDialogHandler::drop(handler);
  return result;
}

}  // namespace browserview::webview2
