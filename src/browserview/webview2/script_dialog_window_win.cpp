// Windows: the program's own script dialog (script_dialog_window_win.h), a plain window with
// standard controls in the message font of its monitor, centred over its owner.

#include "browserview/webview2/script_dialog_window_win.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace browserview::win {
namespace {

using core::win::wideText;

constexpr int kMessageId = 0x5701;
constexpr int kFieldId = 0x5702;

// Layout in pixels of a 96-dpi screen, scaled to the owner's monitor.
constexpr int kMargin = 12;
constexpr int kClientWidth = 440;
constexpr int kMessageHeight = 120;
constexpr int kFieldHeight = 24;
constexpr int kGap = 8;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

thread_local HWND openDialog = nullptr;

struct DialogState {
  HWND owner = nullptr;
  ScriptDialogClosed closed;
  HWND field = nullptr;
  HWND cancel = nullptr;
  // The control with the keyboard when the dialog is activated again (as a dialog keeps it).
  HWND focus = nullptr;
  core::win::OwnedFont font;
  std::optional<std::string> answer;
  bool adopted = false;  // the window holds it (from WM_NCCREATE on) and frees it when it goes
};

DialogState* stateOf(HWND window) {
  return reinterpret_cast<DialogState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// An edit control shows a line break only as CR LF.
std::wstring withWindowsLineBreaks(const std::string& text) {
  std::wstring wide;
  for (const wchar_t c : wideText(text)) {
    if (c == L'\n') wide.push_back(L'\r');
    wide.push_back(c);
  }
  return wide;
}

std::string textOf(HWND control) {
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int copied = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return core::win::fromWide(text);
}

// The owner takes input again before the dialog goes, so the activation returns to it.
void finish(HWND window, std::optional<std::string> answer) {
  DialogState* state = stateOf(window);
  if (state == nullptr) return;
  state->answer = std::move(answer);
  EnableWindow(state->owner, TRUE);
  DestroyWindow(window);
}

LRESULT CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      auto* state = static_cast<DialogState*>(create->lpCreateParams);
      state->adopted = true;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      break;
    }
    case WM_COMMAND: {
      DialogState* state = stateOf(window);
      if (state == nullptr || HIWORD(wParam) != BN_CLICKED) break;
      if (LOWORD(wParam) == IDOK) {
        finish(window, state->field != nullptr ? textOf(state->field) : std::string());
        return 0;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        finish(window, std::nullopt);
        return 0;
      }
      break;
    }
    case DM_GETDEFID: {
      // A plain window does not move the default button with the focus as a dialog does.
      const DialogState* state = stateOf(window);
      const bool cancelFocused =
          state != nullptr && state->cancel != nullptr && GetFocus() == state->cancel;
      return MAKELRESULT(cancelFocused ? IDCANCEL : IDOK, DC_HASDEFID);
    }
    case WM_ACTIVATE: {
      DialogState* state = stateOf(window);
      if (state == nullptr) break;
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focused = GetFocus();
        if (focused != nullptr && IsChild(window, focused)) state->focus = focused;
      } else if (state->focus != nullptr) {
        SetFocus(state->focus);
      }
      return 0;
    }
    case WM_CLOSE:
      finish(window, std::nullopt);
      return 0;
    case WM_NCDESTROY: {
      // Also when the owner went first and took the dialog with it: the answer is "cancelled".
      std::unique_ptr<DialogState> state(stateOf(window));
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (openDialog == window) openDialog = nullptr;
      if (state) {
        EnableWindow(state->owner, TRUE);
        if (state->closed) state->closed(std::move(state->answer));
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

ATOM dialogClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &dialogProcedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1));
    c.lpszClassName = L"VeskScriptDialog";
    return RegisterClassExW(&c);
  }();
  return atom;
}

}  // namespace

void openScriptDialog(HWND owner, const ScriptDialogContent& content, ScriptDialogClosed closed) {
  if (openDialog != nullptr || owner == nullptr || dialogClass() == 0) {
    closed(std::nullopt);
    return;
  }
  const UINT dpi = GetDpiForWindow(owner);
  const auto scale = [dpi](int pixels) {
    return MulDiv(pixels, static_cast<int>(dpi == 0 ? 96 : dpi), 96);
  };
  const int clientHeight = kMargin + kMessageHeight + (content.asksText ? kGap + kFieldHeight : 0) +
                           kMargin + kButtonHeight + kMargin;
  RECT frame = {0, 0, scale(kClientWidth), scale(clientHeight)};
  AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, dpi);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT over = {};
  GetWindowRect(owner, &over);
  const int left = over.left + ((over.right - over.left) - width) / 2;
  const int top = over.top + ((over.bottom - over.top) - height) / 2;

  auto* raw = new DialogState();
  raw->owner = owner;
  raw->closed = std::move(closed);
  const HWND window =
      CreateWindowExW(kExStyle, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(dialogClass())),
                      wideText(content.title).c_str(), kStyle, left, top, width, height, owner,
                      nullptr, GetModuleHandleW(nullptr), raw);
  if (window == nullptr) {
    // A window that got as far as WM_NCCREATE has answered as it went.
    if (!raw->adopted) {
      std::unique_ptr<DialogState> state(raw);
      state->closed(std::nullopt);
    }
    return;
  }
  openDialog = window;

  const HINSTANCE program = GetModuleHandleW(nullptr);
  const auto child = [&](const wchar_t* windowClass, const std::wstring& text, DWORD style,
                         DWORD exStyle, int id, int x, int y, int w, int h) {
    return CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style,
                           scale(x), scale(y), scale(w), scale(h), window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), program, nullptr);
  };
  const int inner = kClientWidth - 2 * kMargin;
  HWND message = child(L"EDIT", withWindowsLineBreaks(content.text),
                       ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, 0, kMessageId,
                       kMargin, kMargin, inner, kMessageHeight);
  int y = kMargin + kMessageHeight;
  if (content.asksText) {
    raw->field = child(L"EDIT", wideText(content.field), ES_AUTOHSCROLL | WS_TABSTOP,
                       WS_EX_CLIENTEDGE, kFieldId, kMargin, y + kGap, inner, kFieldHeight);
    y += kGap + kFieldHeight;
  }
  const int buttonTop = y + kMargin;
  const int right = kClientWidth - kMargin;
  int okLeft = right - kButtonWidth;
  if (content.cancelLabel) {
    raw->cancel = child(L"BUTTON", wideText(*content.cancelLabel), BS_PUSHBUTTON | WS_TABSTOP, 0,
                        IDCANCEL, right - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
    okLeft -= kButtonWidth + kGap;
  }
  HWND accept = child(L"BUTTON", wideText(content.acceptLabel), BS_DEFPUSHBUTTON | WS_TABSTOP, 0,
                      IDOK, okLeft, buttonTop, kButtonWidth, kButtonHeight);
  // Tab goes from the field to OK to Abbrechen, as the technician reads them.
  if (raw->cancel != nullptr)
    SetWindowPos(raw->cancel, accept, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (core::win::OwnedFont font = core::win::messageFont(dpi); font.valid()) {
    for (HWND control : {message, raw->field, raw->cancel, accept}) {
      if (control != nullptr)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    }
    raw->font = std::move(font);
  }

  // Modal: the owner (and the page in it) takes no input until the dialog is answered.
  EnableWindow(owner, FALSE);
  raw->focus = raw->field != nullptr ? raw->field : accept;
  if (raw->field != nullptr) SendMessageW(raw->field, EM_SETSEL, 0, -1);
  // A window in the background does not take the keyboard from the one the technician types
  // into: its dialog waits, the window's button flashes, and activating it gives the dialog
  // the keyboard.
  if (GetForegroundWindow() == owner) {
    ShowWindow(window, SW_SHOW);
    SetFocus(raw->focus);
  } else {
    ShowWindow(window, SW_SHOWNOACTIVATE);
    FlashWindow(owner, TRUE);
  }
}

HWND openScriptDialogWindow() { return openDialog; }

bool scriptDialogMessage(MSG* message) {
  return openDialog != nullptr && IsDialogMessageW(openDialog, message) != FALSE;
}

}  // namespace browserview::win
