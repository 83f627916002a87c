#pragma once
// The message a window shows in place of a page that could not be loaded (no answer, a refused
// certificate, a redirect to plain http): what failed, the address and "Neu laden", plain
// controls of the window itself, so no page of the runtime's is shown. Windows only: part of the
// Windows host, whose view is webview2_view_win.h; its texts and when it retries are decided by
// ../navigation_policy.h.

#include <string>

#include "core/win32_win.h"

namespace browserview::win {

// The window's timer of the next automatic attempt (beside host_window_win.h's).
inline constexpr UINT_PTR kLoadRetryTimer = 0x5611;

class LoadFailureMessage {
 public:
  // The controls are made hidden, as children of the window.
  explicit LoadFailureMessage(HWND window);
  LoadFailureMessage(const LoadFailureMessage&) = delete;
  LoadFailureMessage& operator=(const LoadFailureMessage&) = delete;

  // `text` over the address, and the note that the page is loaded again by itself when
  // `retried`; the keyboard focus goes to "Neu laden".
  void show(const char* text, const std::string& address, bool retried);
  void hide();
  bool shown() const { return shown_; }
  void focus();
  void layout();
  // A WM_COMMAND of the window that is a click on "Neu laden".
  bool isReload(WPARAM wParam) const;
  // The colours of our texts (WM_CTLCOLORSTATIC); 0 for a control that is not ours.
  LRESULT colour(WPARAM deviceContext, LPARAM control) const;
  bool owns(LPARAM control) const;

 private:
  HWND window_;
  HWND text_ = nullptr;
  HWND address_ = nullptr;
  HWND note_ = nullptr;
  HWND reload_ = nullptr;
  core::win::OwnedFont font_;
  bool shown_ = false;
};

}  // namespace browserview::win
