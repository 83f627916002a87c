#include "browserview/webview2/crash_message_win.h"

#include <algorithm>
#include <string>

#include "browserview/crash_recovery.h"

namespace browserview::win {
namespace {

using core::win::gdi;
using core::win::wideText;

// Control ids within the window: above what a dialog uses for IDOK and friends.
constexpr int kWaitId = 0x5601;
constexpr int kReloadId = 0x5602;

// Layout in pixels of a 96-dpi screen, scaled to the window's monitor.
constexpr int kTextHeight = 24;
constexpr int kGap = 16;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 12;

}  // namespace

CrashMessage::CrashMessage(HWND window) : window_(window) {
  const HINSTANCE program = GetModuleHandleW(nullptr);
  const auto child = [&](const wchar_t* windowClass, const char* text, DWORD style, int id) {
    return CreateWindowExW(0, windowClass, wideText(text).c_str(), WS_CHILD | style, 0, 0, 10, 10,
                           window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), program,
                           nullptr);
  };
  text_ = child(L"STATIC", kCrashedText, SS_CENTER | SS_NOPREFIX, 0);
  wait_ = child(L"BUTTON", kWaitLabel, WS_TABSTOP | BS_PUSHBUTTON, kWaitId);
  reload_ = child(L"BUTTON", kReloadLabel, WS_TABSTOP | BS_DEFPUSHBUTTON, kReloadId);
  layout();
}

// The controls go with the window; the font is ours.
CrashMessage::~CrashMessage() = default;

void CrashMessage::show(bool hanging) {
  shown_ = true;
  hanging_ = hanging;
  layout();
  ShowWindow(text_, SW_SHOWNA);
  ShowWindow(wait_, hanging ? SW_SHOWNA : SW_HIDE);
  ShowWindow(reload_, SW_SHOWNA);
  focus();
}

void CrashMessage::hide() {
  shown_ = false;
  // A hidden button would keep the keyboard: it goes back to the window, which passes it on.
  const HWND focused = GetFocus();
  for (HWND control : {text_, wait_, reload_}) ShowWindow(control, SW_HIDE);
  if (focused == wait_ || focused == reload_) SetFocus(window_);
}

void CrashMessage::focus() {
  // Only while this thread's window is active: the focus must not pull the window to the front.
  if (shown_ && GetActiveWindow() == GetAncestor(window_, GA_ROOT)) SetFocus(reload_);
}

void CrashMessage::layout() {
  const UINT dpi = GetDpiForWindow(window_);
  const auto scale = [dpi](int pixels) {
    return MulDiv(pixels, static_cast<int>(dpi == 0 ? 96 : dpi), 96);
  };
  if (core::win::OwnedFont font = core::win::messageFont(dpi); font.valid()) {
    for (HWND control : {text_, wait_, reload_}) {
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    }
    font_ = std::move(font);
  }
  RECT area = {};
  GetClientRect(window_, &area);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  const int textHeight = scale(kTextHeight);
  const int buttonWidth = scale(kButtonWidth);
  const int buttonHeight = scale(kButtonHeight);
  const int top = std::max(0, (height - textHeight - scale(kGap) - buttonHeight) / 2);
  MoveWindow(text_, 0, top, width, textHeight, TRUE);
  // The buttons side by side, centred; "Neu laden" alone when there is nothing to wait for.
  const bool both = hanging_;
  const int buttonsWidth = both ? 2 * buttonWidth + scale(kButtonGap) : buttonWidth;
  const int left = (width - buttonsWidth) / 2;
  const int buttonTop = top + textHeight + scale(kGap);
  MoveWindow(wait_, left, buttonTop, buttonWidth, buttonHeight, TRUE);
  MoveWindow(reload_, both ? left + buttonWidth + scale(kButtonGap) : left, buttonTop, buttonWidth,
             buttonHeight, TRUE);
}

std::optional<CrashMessage::Choice> CrashMessage::choiceOf(WPARAM wParam) const {
  if (HIWORD(wParam) != BN_CLICKED) return std::nullopt;
  if (LOWORD(wParam) == kWaitId) return Choice::wait;
  if (LOWORD(wParam) == kReloadId) return Choice::reload;
  return std::nullopt;
}

LRESULT CrashMessage::defaultButton() const {
  const HWND focused = GetFocus();
  const int id = focused == wait_ && hanging_ ? kWaitId : kReloadId;
  return MAKELRESULT(id, DC_HASDEFID);
}

std::optional<LRESULT> CrashMessage::colour(WPARAM deviceContext, LPARAM control) const {
  if (reinterpret_cast<HWND>(control) != text_) return std::nullopt;
  const HDC dc = reinterpret_cast<HDC>(deviceContext);
  if (gdi().setBkColor != nullptr) gdi().setBkColor(dc, GetSysColor(COLOR_WINDOW));
  if (gdi().setTextColor != nullptr) gdi().setTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

// The reload button is shown exactly while the message is.
bool crashMessageShown(HWND window) {
  const HWND reload = window != nullptr ? GetDlgItem(window, kReloadId) : nullptr;
  return reload != nullptr && IsWindowVisible(reload);
}

}  // namespace browserview::win
