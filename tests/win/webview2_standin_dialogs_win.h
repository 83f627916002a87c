#pragma once
// The stand-in runtime's script dialogs (ScriptDialogOpening with its deferral) and the two
// settings the runtime applies per document or per failure: AreDefaultScriptDialogsEnabled and
// IsBuiltInErrorPageEnabled (webview2_standin_win.cpp keeps them per view and raises the event).

#include <atomic>
#include <string>

#include "browserview/webview2/webview2_dialogs_com_win.h"

namespace standin {

// What the host set on a view's settings object (every settings object of a view is the same
// settings, as the runtime's are).
struct PageSettings {
  // Read when a document starts: the setting holds from the next document on.
  std::atomic<bool> defaultScriptDialogs{true};
  // Read when an error page would show: off, a blank page shows in its place.
  std::atomic<bool> builtInErrorPage{true};
};

// A page at `uri` calls alert (kind 0), confirm (1), prompt (2) or asks beforeunload (3). With
// the runtime's own dialogs on for the document, nothing is raised and the runtime shows its
// dialog for any page: "dialog <kind> <uri> runtime dialog". Else ScriptDialogOpening is raised
// on the handler, on the calling thread; the page waits until the handler returns, or when it
// took the deferral until that is completed; then the result is recorded (recordEvent):
// "dialog <kind> <uri> accepted[ <result text for prompt>]" or "… dismissed" (no Accept, and
// without a handler). A deferral completed twice is refused ("… completed twice"); one let go
// without completing leaves the page waiting for good ("… never completed"). Returns what it
// recorded at once, "dialog <kind> <uri> waiting" while a deferral is out, or nothing when the
// handler completed its deferral before returning (recorded then).
std::wstring raiseScriptDialog(
    browserview::webview2::ICoreWebView2ScriptDialogOpeningEventHandler* handler,
    browserview::webview2::ICoreWebView2* sender, const std::wstring& uri, int kind,
    const std::wstring& message, const std::wstring& defaultText, bool runtimeDialogs);

}  // namespace standin
