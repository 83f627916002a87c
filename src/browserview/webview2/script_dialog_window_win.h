#pragma once
// The program's own dialog for a script dialog of the server's page (alert, confirm, prompt,
// beforeunload): a window of ours owned by the view's window, which stays disabled while it is
// open, so it is modal without a message loop of its own: the view's loop goes on, and no page
// task runs inside another. Being a top-level window of its own, it is no session window for
// the key hook while in front (browserview::foregroundWindow), so system keys go to the system.
// Windows only; what it says comes from ../script_dialog.h, when it opens from
// script_dialogs_win.cpp.

#include <functional>
#include <optional>
#include <string>

#include "browserview/script_dialog.h"
#include "core/win32_win.h"

namespace browserview::win {

// Called once when the dialog closes: the field's text (empty without a field) when the
// technician accepted, nothing when they cancelled, closed it, or its owner went.
using ScriptDialogClosed = std::function<void(std::optional<std::string> accepted)>;

// Opens the dialog over `owner` on this thread and gives it the keyboard. Only one at a time per
// thread: while one is open, or when no window can be made, `closed` is called at once with
// nothing.
void openScriptDialog(HWND owner, const ScriptDialogContent& content, ScriptDialogClosed closed);

// This thread's open dialog, or null.
HWND openScriptDialogWindow();

// For the thread's message loop, before TranslateMessage: true when the message was the open
// dialog's Tab, Enter or Escape (IsDialogMessage) and is done with.
bool scriptDialogMessage(MSG* message);

}  // namespace browserview::win
