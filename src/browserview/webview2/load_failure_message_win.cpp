/*
 * Shows what failed, the address, a retry note and a reload button as child controls laid over the
 * host window. They are made once and hidden, then filled and revealed or hidden again as loads
 * fail and recover. The layout is worked out anew from the window's size and DPI, so the owner has
 * to ask for it when either changes. The owner also forwards the command and colour messages, as
 * the controls send those to their parent.
 */
#include "browserview/webview2/load_failure_message_win.h"

#include <algorithm>

#include "browserview/crash_recovery.h"
#include "browserview/navigation_policy.h"

namespace browserview::win {
namespace {

using core::win::gdi;
using core::win::wideText;

// Above the crash message's control ids (crash_message_win.cpp).
constexpr int kLoadReloadId = 0x5611;

// Layout in pixels of a 96-dpi screen, scaled to the window's monitor.
constexpr int kLineHeight = 24;
constexpr int kGap = 16;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 30;

}  // namespace

LoadFailureMessage::LoadFailureMessage(HWND window) : window_(window) {
  const HINSTANCE program = GetModuleHandleW(nullptr);
  const auto child = [&](const wchar_t* windowClass, const char* text, DWORD style, int id) {
    // Without WS_VISIBLE the control stays hidden, and 10 by 10 only holds until layout() places
    // it.
    return CreateWindowExW(0, windowClass, wideText(text).c_str(), WS_CHILD | style, 0, 0, 10, 10,
                           window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), program,
                           nullptr);
  };
  text_ = child(L"STATIC", kLoadFailedText, SS_CENTER | SS_NOPREFIX, 0);
  // Without SS_NOPREFIX an ampersand in the address would be taken for an access key mark and not
  // be drawn.
  address_ = child(L"STATIC", "", SS_CENTER | SS_NOPREFIX | SS_PATHELLIPSIS, 0);
  note_ = child(L"STATIC", kRetryText, SS_CENTER | SS_NOPREFIX, 0);
  reload_ = child(L"BUTTON", kReloadLabel, WS_TABSTOP | BS_DEFPUSHBUTTON, kLoadReloadId);
  layout();
}

void LoadFailureMessage::show(const char* text, const std::string& address, bool retried) {
  shown_ = true;
  SetWindowTextW(text_, wideText(text).c_str());
  // The address as it came; one holding a NUL could not be a window text.
  SetWindowTextW(address_, wideText(address).c_str());
  layout();
  ShowWindow(text_, SW_SHOWNA);
  ShowWindow(address_, SW_SHOWNA);
  ShowWindow(note_, retried ? SW_SHOWNA : SW_HIDE);
  ShowWindow(reload_, SW_SHOWNA);
  focus();
}

void LoadFailureMessage::hide() {
  shown_ = false;
  // Read before hiding, which can itself move the focus. A hidden button must not keep the
  // keyboard.
  const HWND focused = GetFocus();
  for (HWND control : {text_, address_, note_, reload_}) ShowWindow(control, SW_HIDE);
  if (focused == reload_) SetFocus(window_);
}

void LoadFailureMessage::focus() {
  // window_ may be a child, so its root is compared with the active window. While another window
  // is active the focus is left alone.
  if (shown_ && GetActiveWindow() == GetAncestor(window_, GA_ROOT)) SetFocus(reload_);
}

void LoadFailureMessage::layout() {
  const UINT dpi = GetDpiForWindow(window_);
  const auto scale = [dpi](int pixels) {
    // At 144 dpi a line of 24 becomes 36. A DPI of 0, from a failed query, counts as 96.
    return MulDiv(pixels, static_cast<int>(dpi == 0 ? 96 : dpi), 96);
  };
  // The controls get the new font before font_ gives up the old one they were drawing with.
  // Without a new font the old one stays.
  if (core::win::OwnedFont font = core::win::messageFont(dpi); font.valid()) {
    for (HWND control : {text_, address_, note_, reload_}) {
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    }
    font_ = std::move(font);
  }
  RECT area = {};
  GetClientRect(window_, &area);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  const int line = scale(kLineHeight);
  const int total = 3 * line + scale(kGap) + scale(kButtonHeight);
  // At 96 dpi the block is 3 * 24 + 16 + 30 = 118 high, so in an area of 600 it starts at 241. In
  // a window too low for it, it starts at 0 and is cut off at the bottom only.
  int top = std::max(0, (height - total) / 2);
  for (HWND control : {text_, address_, note_}) {
    MoveWindow(control, 0, top, width, line, TRUE);
    top += line;
  }
  MoveWindow(reload_, (width - scale(kButtonWidth)) / 2, top + scale(kGap), scale(kButtonWidth),
             scale(kButtonHeight), TRUE);
}

bool LoadFailureMessage::isReload(WPARAM wParam) const {
  return HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kLoadReloadId;
}

bool LoadFailureMessage::owns(LPARAM control) const {
  const HWND which = reinterpret_cast<HWND>(control);
  return which == text_ || which == address_ || which == note_;
}

// Does not look at the control, so owns() has to be asked first. The returned brush belongs to the
// system and must not be freed.
LRESULT LoadFailureMessage::colour(WPARAM deviceContext, LPARAM) const {
  const HDC dc = reinterpret_cast<HDC>(deviceContext);
  if (gdi().setBkColor != nullptr) gdi().setBkColor(dc, GetSysColor(COLOR_WINDOW));
  if (gdi().setTextColor != nullptr) gdi().setTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

}  // namespace browserview::win
