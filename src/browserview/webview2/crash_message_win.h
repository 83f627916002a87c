#pragma once
// The message a window shows in place of a page whose process died again right after a reload,
// or that does not respond: plain controls of the window itself (a text and two buttons), so
// it shows whatever state the browser is in. Windows only: part of the Windows host, whose view
// is webview2_view_win.h; when it shows is decided by ../crash_recovery.h.

#include <optional>

#include "core/win32_win.h"

namespace browserview::win {

class CrashMessage {
 public:
  enum class Choice { wait, reload };

  // The controls are made hidden, as children of the window.
  explicit CrashMessage(HWND window);
  ~CrashMessage();
  CrashMessage(const CrashMessage&) = delete;
  CrashMessage& operator=(const CrashMessage&) = delete;

  // Shows the text with kReloadLabel, and with kWaitLabel too for a page that does not respond;
  // the keyboard focus goes to kReloadLabel.
  void show(bool hanging);
  void hide();
  bool shown() const { return shown_; }
  // Shown for a page that does not respond (with kWaitLabel).
  bool hanging() const { return shown_ && hanging_; }
  void focus();

  // Centres the controls in the window's client area, in the font and scale of its monitor;
  // after a change of size or scale.
  void layout();

  // The button a WM_COMMAND of the window stands for, if it is one of ours.
  std::optional<Choice> choiceOf(WPARAM wParam) const;

  // The answer to DM_GETDEFID while shown, for Enter in IsDialogMessage: the focused button of
  // ours, else kReloadLabel. (A plain window does not move the default button along with the
  // focus the way a dialog does.)
  LRESULT defaultButton() const;

  // The colours of our text on the window's background (WM_CTLCOLORSTATIC); nullopt for a
  // control that is not ours.
  std::optional<LRESULT> colour(WPARAM deviceContext, LPARAM control) const;

 private:
  HWND window_;
  HWND text_ = nullptr;
  HWND wait_ = nullptr;
  HWND reload_ = nullptr;
  core::win::OwnedFont font_;
  bool shown_ = false;
  bool hanging_ = false;
};

// Whether `window` shows the message now. Any thread: asks only the window's controls, never
// sends the window a message.
bool crashMessageShown(HWND window);

}  // namespace browserview::win
