#pragma once
// What the program's own script dialog says, for an engine that hands the dialogs of its pages to
// the program (WebView2's ScriptDialogOpening, webview2/script_dialogs_win.cpp): title, text,
// buttons and the prompt's field, in German, and the log line of a dialog refused. Whether a
// page may have a dialog at all is PageRequests::allowsDialog (page_requests.h). Portable.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace browserview {

enum class ScriptDialogKind { alert, confirm, prompt, beforeUnload };

// The kind of WebView2's COREWEBVIEW2_SCRIPT_DIALOG_KIND number (alert 0, confirm 1, prompt 2,
// beforeunload 3); nullopt for any other, which is never shown.
std::optional<ScriptDialogKind> scriptDialogKindOfWebView2(int kind);

// A page's text is shown up to this many bytes (cut at a character's start), so a page cannot
// make a dialog of any size.
inline constexpr std::size_t kMaxScriptDialogText = 4096;

struct ScriptDialogContent {
  std::string title;  // names the asking page's origin
  std::string text;   // the page's message, or for beforeunload the leave question
  bool asksText;      // prompt: a field holding `field` to begin with
  std::string field;
  std::string acceptLabel;
  std::optional<std::string> cancelLabel;  // none for alert
};

// The dialog for a page of `origin` (rpc::originOf form). The page's texts lose their control
// characters (a line break and a tab stay) and are cut at kMaxScriptDialogText.
ScriptDialogContent scriptDialogContent(ScriptDialogKind kind, std::string_view origin,
                                        std::string_view message, std::string_view defaultText);

inline constexpr char kLeavePageQuestion[] =
    "Diese Seite verlassen? Was Sie eingegeben haben, wird möglicherweise nicht gespeichert.";
inline constexpr char kLeaveLabel[] = "Verlassen";
inline constexpr char kAcceptLabel[] = "OK";
inline constexpr char kCancelLabel[] = "Abbrechen";

// "Dialog unterdrückt: <address without query and fragment>".
std::string scriptDialogRefusedLogLine(std::string_view address);

}  // namespace browserview
