// Windows: the update's progress window (progress.h), on a thread of its own.

#include "core/win32_win.h"
// After windows.h:
#include <commctrl.h>

#include <atomic>
#include <thread>

#include "update/progress.h"

namespace update {
namespace {

using core::win::systemFunction;
using core::win::wideText;

constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMs = 50;
constexpr int kSkipId = 100;
constexpr wchar_t kWindowClass[] = L"VeskUpdateProgress";
constexpr int kRange = 1000;  // the bar counts thousandths

// Layout in pixels at 96 DPI; scaled to the window's monitor.
constexpr int kClientWidth = 400;
constexpr int kClientHeight = 150;
constexpr int kMargin = 16;

// The common controls (the progress bar's class) come from comctl32, which the program does not
// link: resolved by name, from the system folder only. The user32 functions, DPI ones included,
// are called directly.
decltype(&::InitCommonControlsEx) initCommonControls() {
  static const auto function =
      systemFunction<decltype(&::InitCommonControlsEx)>(L"comctl32.dll", "InitCommonControlsEx");
  return function;
}

// One window on a thread of its own: the update blocks the thread that asked for it.
class Win32ProgressWindow : public ProgressWindow {
 public:
  explicit Win32ProgressWindow(UpdateProgress& progress) : progress_(progress) {
    thread_ = std::thread([this] { run(); });
  }
  // Called once the update has ended: the window goes now, not at the next tick, so start-up
  // goes on as soon as the check is decided.
  ~Win32ProgressWindow() override {
    if (const HWND window = window_.load()) PostMessageW(window, WM_TIMER, kTickTimer, 0);
    thread_.join();
  }
  Win32ProgressWindow(const Win32ProgressWindow&) = delete;
  Win32ProgressWindow& operator=(const Win32ProgressWindow&) = delete;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // CreateWindowExW passes `this` as its last argument; it is stored here so that later
      // messages find their object. Messages sent before this one see null and get the default
      // handling.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) return self->handle(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_TIMER:
        if (wParam == kTickTimer) tick(window);
        return 0;
      case WM_COMMAND:
        // The button, or Enter and Escape, which IsDialogMessageW turns into IDOK and IDCANCEL.
        if (HIWORD(wParam) == BN_CLICKED &&
            (LOWORD(wParam) == kSkipId || LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
          skip(window);
        }
        return 0;
      case WM_CLOSE:
        // Closing is skipping; the window itself goes when the update has ended.
        skip(window);
        return 0;
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        layout(window, HIWORD(wParam));
        return 0;
      }
      case WM_DESTROY:
        window_.store(nullptr);
        KillTimer(window, kTickTimer);
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }

  void skip(HWND window) {
    progress_.skip();
    closing_ = true;
    ShowWindow(window, SW_HIDE);
  }

  void tick(HWND window) {
    const UpdateProgress::View view = progress_.view();
    if (view.ended) {
      // DestroyWindow runs the WM_DESTROY case before it returns, and the control handles are dead
      // afterwards, so the tick stops here.
      DestroyWindow(window);
      return;
    }
    if (!view.visible || closing_) return;
    SetWindowTextW(text_, wideText(view.text).c_str());
    SetWindowTextW(version_, wideText(view.version).c_str());
    const std::optional<int> permille = view.permille();
    // The bar's own style records its mode, so the marquee is switched only on a change. The
    // marquee message needs PBS_MARQUEE set: it is sent before the style is cleared and after it
    // is set.
    const LONG_PTR style = GetWindowLongPtrW(bar_, GWL_STYLE);
    if (permille) {
      if (style & PBS_MARQUEE) {
        SendMessageW(bar_, PBM_SETMARQUEE, FALSE, 0);
        SetWindowLongPtrW(bar_, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
      }
      SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(*permille), 0);
    } else if (!(style & PBS_MARQUEE)) {
      SetWindowLongPtrW(bar_, GWL_STYLE, style | PBS_MARQUEE);
      SendMessageW(bar_, PBM_SETMARQUEE, TRUE, 30);
    }
    if (!shown_) {
      shown_ = true;
      ShowWindow(window, SW_SHOWNORMAL);
      SetFocus(skip_);
    }
  }

  // Places the controls and sets the message font for the window's DPI.
  void layout(HWND window, UINT dpi) {
    const auto scale = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
    if (core::win::OwnedFont font = core::win::messageFont(dpi); font.valid()) {
      font_ = std::move(font);
    }
    const int inner = scale(kClientWidth - 2 * kMargin);
    const int left = scale(kMargin);
    const int buttonWidth = scale(120);
    MoveWindow(text_, left, scale(16), inner, scale(20), FALSE);
    MoveWindow(bar_, left, scale(44), inner, scale(18), FALSE);
    MoveWindow(version_, left, scale(72), inner, scale(20), FALSE);
    MoveWindow(skip_, left + inner - buttonWidth, scale(kClientHeight - 16 - 28), buttonWidth,
               scale(28), FALSE);
    for (HWND control : {text_, version_, skip_}) {
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    }
    InvalidateRect(window, nullptr, TRUE);
  }

  void run() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    if (initCommonControls() == nullptr || !initCommonControls()(&controls)) return;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    // A second window of the process finds the class registered already.
    RegisterClassExW(&windowClass);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    const std::wstring title = wideText(kProgressTitle);
    HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, this);
    if (window == nullptr) return;
    window_.store(window);
    const auto child = [&](const wchar_t* windowClassName, const std::wstring& text, DWORD extra,
                           int id) {
      return CreateWindowExW(0, windowClassName, text.c_str(), WS_CHILD | WS_VISIBLE | extra, 0, 0,
                             10, 10, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             instance, nullptr);
    };
    text_ = child(L"STATIC", wideText(kCheckingText), SS_LEFT | SS_NOPREFIX, 0);
    bar_ = child(PROGRESS_CLASSW, L"", 0, 0);
    version_ = child(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0);
    skip_ = child(L"BUTTON", wideText(kSkipText), WS_TABSTOP | BS_DEFPUSHBUTTON, kSkipId);
    SendMessageW(bar_, PBM_SETRANGE32, 0, kRange);

    // The window's size for its DPI, centred in the work area of the primary monitor.
    const UINT dpi = GetDpiForWindow(window);
    RECT frame{0, 0, MulDiv(kClientWidth, static_cast<int>(dpi), 96),
               MulDiv(kClientHeight, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
    RECT work{0, 0, 1024, 768};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    layout(window, dpi);
    SetTimer(window, kTickTimer, kTickMs, nullptr);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (IsDialogMessageW(window, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  UpdateProgress& progress_;
  HWND text_ = nullptr;
  HWND bar_ = nullptr;
  HWND version_ = nullptr;
  HWND skip_ = nullptr;
  core::win::OwnedFont font_;
  bool shown_ = false;
  bool closing_ = false;
  std::atomic<HWND> window_{nullptr};  // while it exists, for the owner's wake-up
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ProgressWindow> openProgressWindow(UpdateProgress& progress) {
  // Not null even when run() gives up early; the object then just joins a finished thread.
  return std::make_unique<Win32ProgressWindow>(progress);
}

}  // namespace update
