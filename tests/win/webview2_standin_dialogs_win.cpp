/*
 * Plays one script dialog of a page, from asking the host's handler to a line of text that tells
 * how it ended. raiseScriptDialog fills a DialogArgs, invokes the handler with it and returns the
 * line; if the handler takes a Deferral, the ending is recorded when that is completed. Both
 * objects are counted by reference, and the deferral holds the arguments so that they can outlive
 * the raising call. The flags on DialogArgs decide which calls the handler may still make.
 */
#include "webview2_standin_dialogs_win.h"

#include "standin_com_win.h"
#include "webview2_standin_responses_win.h"

namespace wv = browserview::webview2;

namespace standin {
namespace {

// The one interface id that both query functions accept; for another id they write null and return
// E_NOINTERFACE.
constexpr GUID kUnknown = {
    0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Declared ahead as the two types need each other; the Deferral members that reach into DialogArgs
// are defined below it.
struct DialogArgs;

// The deferral: completing it ends the dialog with what the handler set by then.
struct Deferral : wv::ICoreWebView2Deferral {
  // Starts at one for the caller of GetDeferral, who ends it with Release.
  std::atomic<ULONG> references{1};
  DialogArgs* args;  // held (a reference) until completed or released
  bool completed = false;

  static Deferral* self(wv::ICoreWebView2Deferral* p) { return static_cast<Deferral*>(p); }
  static HRESULT STDMETHODCALLTYPE query(wv::ICoreWebView2Deferral* p, REFIID iid, void** out) {
    if (!IsEqualGUID(iid, kUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++self(p)->references;
    *out = p;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(wv::ICoreWebView2Deferral* p) {
    return ++self(p)->references;
  }
  static ULONG STDMETHODCALLTYPE release(wv::ICoreWebView2Deferral* p);
  static HRESULT STDMETHODCALLTYPE complete(wv::ICoreWebView2Deferral* p);
  explicit Deferral(DialogArgs* held);
};

// Allocated on the heap, because a deferral can still need the arguments after the raising call
// has returned.
struct DialogArgs : wv::ICoreWebView2ScriptDialogOpeningEventArgs {
  std::atomic<ULONG> references{1};
  std::wstring uri;
  int kind = 0;
  std::wstring message;
  std::wstring defaultText;
  std::wstring resultText;
  bool accepted = false;
  bool inHandler = false;  // a deferral is taken while the handler runs, not after
  // Stays set once a deferral was given out, so a dialog has at most one.
  bool deferred = false;
  bool done = false;

  static DialogArgs* self(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p) {
    return static_cast<DialogArgs*>(p);
  }
  static HRESULT STDMETHODCALLTYPE query(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p,
                                         REFIID iid, void** out) {
    if (!IsEqualGUID(iid, kUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++self(p)->references;
    *out = p;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p) {
    return ++self(p)->references;
  }
  static ULONG STDMETHODCALLTYPE release(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p) {
    // The count is kept in a local, since the object cannot be read after the delete.
    const ULONG left = --self(p)->references;
    if (left == 0) delete self(p);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE uriOf(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p,
                                         LPWSTR* out) {
    return copyText(self(p)->uri, out);
  }
  static HRESULT STDMETHODCALLTYPE kindOf(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p,
                                          int* out) {
    *out = self(p)->kind;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE messageOf(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p,
                                             LPWSTR* out) {
    return copyText(self(p)->message, out);
  }
  static HRESULT STDMETHODCALLTYPE defaultTextOf(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p,
                                                 LPWSTR* out) {
    return copyText(self(p)->defaultText, out);
  }
  // What the handler says counts only until the dialog has ended.
  static HRESULT STDMETHODCALLTYPE accept(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p) {
    if (self(p)->done) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    self(p)->accepted = true;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE putResultText(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p,
                                                 LPCWSTR text) {
    // Assigning a null pointer to a std::wstring is undefined, so it is turned away first.
    if (text == nullptr) return E_POINTER;
    if (self(p)->done) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    self(p)->resultText = text;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE deferralOf(wv::ICoreWebView2ScriptDialogOpeningEventArgs* p,
                                              wv::ICoreWebView2Deferral** out) {
    if (out == nullptr) return E_POINTER;
    if (!self(p)->inHandler || self(p)->deferred) {
      *out = nullptr;
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    self(p)->deferred = true;
    *out = new Deferral(self(p));
    return S_OK;
  }

  std::wstring outcome(const wchar_t* how) const {
    return L"dialog " + std::to_wstring(kind) + L" " + uri + L" " + how;
  }
  // The page goes on with the dialog's result.
  std::wstring finish() {
    // From here on accept and putResultText are refused. Kind 2 with Accept and the text "abc"
    // ends in "accepted abc"; kind 1 ends in "accepted" even if a text was set.
    done = true;
    if (!accepted) return outcome(L"dismissed");
    return kind == 2 ? outcome(L"accepted") + L" " + resultText : outcome(L"accepted");
  }

  DialogArgs() {
    // One table serves every instance; a function-local static is filled on the first
    // construction, once even with several threads.
    static const wv::ICoreWebView2ScriptDialogOpeningEventArgsVtbl vtbl = [] {
      auto v = unimplemented<wv::ICoreWebView2ScriptDialogOpeningEventArgsVtbl>();
      v.QueryInterface = &query;
      v.AddRef = &addRef;
      v.Release = &release;
      v.get_Uri = &uriOf;
      v.get_Kind = &kindOf;
      v.get_Message = &messageOf;
      v.Accept = &accept;
      v.get_DefaultText = &defaultTextOf;
      v.put_ResultText = &putResultText;
      v.GetDeferral = &deferralOf;
      return v;
    }();
    lpVtbl = &vtbl;
  }
};

Deferral::Deferral(DialogArgs* held) : args(held) {
  static const wv::ICoreWebView2DeferralVtbl vtbl = [] {
    auto v = unimplemented<wv::ICoreWebView2DeferralVtbl>();
    v.QueryInterface = &query;
    v.AddRef = &addRef;
    v.Release = &release;
    v.Complete = &complete;
    return v;
  }();
  lpVtbl = &vtbl;
  // Paired with the release in Deferral::release.
  DialogArgs::addRef(args);
}

HRESULT STDMETHODCALLTYPE Deferral::complete(wv::ICoreWebView2Deferral* p) {
  Deferral* deferral = self(p);
  // args can still be used on a second call, as complete does not give its reference back.
  if (deferral->completed) {
    recordEvent(deferral->args->outcome(L"completed twice"));
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  deferral->completed = true;
  // finish reads what the handler has set so far, so Accept and put_ResultText have to come before
  // Complete.
  recordEvent(deferral->args->finish());
  return S_OK;
}

ULONG STDMETHODCALLTYPE Deferral::release(wv::ICoreWebView2Deferral* p) {
  Deferral* deferral = self(p);
  const ULONG left = --deferral->references;
  if (left == 0) {
    // This calls outcome and not finish: done stays false, as the dialog was given no result.
    if (!deferral->completed) recordEvent(deferral->args->outcome(L"never completed"));
    DialogArgs::release(deferral->args);
    delete deferral;
  }
  return left;
}

}  // namespace

std::wstring raiseScriptDialog(wv::ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                               wv::ICoreWebView2* sender, const std::wstring& uri, int kind,
                               const std::wstring& message, const std::wstring& defaultText,
                               bool runtimeDialogs) {
  auto* args = new DialogArgs();
  args->uri = uri;
  args->kind = kind;
  args->message = message;
  args->defaultText = defaultText;
  std::wstring result;
  if (runtimeDialogs) {
    result = args->outcome(L"runtime dialog");
  } else {
    if (handler != nullptr) {
      // Up just during Invoke: a handler that keeps the arguments and asks for a deferral later
      // gets ERROR_INVALID_STATE.
      args->inHandler = true;
      handler->lpVtbl->Invoke(handler, sender, args);
      args->inHandler = false;
    }
    // A deferral completed inside the handler has recorded the result already.
    if (!args->deferred) {
      result = args->finish();
    } else if (!args->done) {
      // Also reached when the handler released its deferral uncompleted: "never completed" is
      // recorded first, then "waiting" is returned.
      result = args->outcome(L"waiting");
    }
  }
  // Gives up the creating reference; the arguments live on while a deferral or the handler holds
  // one.
  DialogArgs::release(args);
  return result;
}

}  // namespace standin
