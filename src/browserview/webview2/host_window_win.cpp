/*
 * Creates the window a browser view lives in and routes its messages to that view.
 * createHostWindow registers the window class on first use and passes the client pointer to
 * CreateWindowExW; windowProcedure stores it in GWLP_USERDATA at WM_NCCREATE and offers the
 * messages to the client until detachHostWindow clears it. Two process-wide hooks see their
 * messages before the client does. A task posted by postOrphanTask needs no client: the window
 * runs it and destroys itself.
 */
#include "browserview/webview2/host_window_win.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "browserview/title.h"
#include "browserview/window_placement.h"

namespace browserview::win {
namespace {

// Shared by all windows of the class, whichever thread they run on, hence atomic. Null means that
// no hook is set.
std::atomic<KeyMenuFilter> keyMenuFilter{nullptr};
std::atomic<ActivationListener> activationListener{nullptr};

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that come before WM_NCCREATE find no client and get the default handling. This one
  // goes on to the client as well, and an answer of 0 from it would make the creation fail.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == kRunOrphanTask) {
    // Sent by a view dropped on another thread; the view itself is gone.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
    // The task runs while the window still exists. The window has to be destroyed here because
    // DestroyWindow works only on the thread that created it.
    if (task && *task) (*task)();
    DestroyWindow(window);
    return 0;
  }
  // The system uses the low four bits of wParam itself, so they are masked off: 0xF103 & 0xFFF0
  // gives 0xF100, SC_KEYMENU. With Alt and a letter, lParam holds the character and the message
  // passes on.
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU && lParam == 0) {
    const KeyMenuFilter filter = keyMenuFilter.load();
    if (filter != nullptr && filter(window)) return 0;
  }
  if (message == WM_ACTIVATE) {
    const ActivationListener listener = activationListener.load();
    if (listener != nullptr) listener(window, LOWORD(wParam) != WA_INACTIVE);
  }
  auto* client = reinterpret_cast<WindowClient*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (client != nullptr) {
    // The optional is tested, not its value, so a handled result of 0 counts as an answer too.
    if (std::optional<LRESULT> handled = client->handleMessage(window, message, wParam, lParam)) {
      return *handled;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void registerWindowClass() {
  // Views may be made on several threads; later callers wait here until the class is registered. A
  // failed registration shows only as a null window from CreateWindowExW.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour given in place of a brush is its index plus one, so that index 0 is not
    // taken for "no brush".
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
  });
}

ScreenRect screenRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The work area of the monitor a window is on.
ScreenRect workAreaOf(HMONITOR monitor) {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return {};
  return screenRect(info.rcWork);
}

// Inside a window of the caller: placed at its top left corner, filling it unless sized.
HWND createChildWindow(const ViewOptions& options, WindowClient* client) {
  const HWND parent = reinterpret_cast<HWND>(options.parent);
  RECT area = {};
  // A client area starts at 0,0, so right and bottom are its size. With width 0 and height 300 in
  // a parent of 800 by 600, the child becomes 800 by 300.
  GetClientRect(parent, &area);
  const int width = options.width != 0 ? static_cast<int>(options.width) : area.right;
  const int height = options.height != 0 ? static_cast<int>(options.height) : area.bottom;
  return CreateWindowExW(0, kWindowClass, titleText(options.title).c_str(), WS_CHILD, 0, 0, width,
                         height, parent, nullptr, GetModuleHandleW(nullptr), client);
}

// The sizes are those of a 96-dpi screen; the window's monitor decides the scale. A centred
// window goes to the primary monitor, so it starts there to take that one's scale.
HWND createTopLevelWindow(const ViewOptions& options, WindowClient* client) {
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const ScreenRect primaryArea = workAreaOf(primary);
  const int x = options.centered ? primaryArea.left : CW_USEDEFAULT;
  const int y = options.centered ? primaryArea.top : CW_USEDEFAULT;
  const HWND window =
      CreateWindowExW(0, kWindowClass, titleText(options.title).c_str(), WS_OVERLAPPEDWINDOW, x, y,
                      static_cast<int>(options.width), static_cast<int>(options.height), nullptr,
                      nullptr, GetModuleHandleW(nullptr), client);
  if (window == nullptr) return nullptr;
  // Only an existing window can be asked for its DPI, so it is created with the unscaled sizes
  // first and gets its real ones below.
  const ScreenRect work = workAreaOf(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY));
  ScreenRect place =
      placeWindow(options.width, options.height, GetDpiForWindow(window), work, options.centered);
  RECT system = {};
  // Only the position is taken from the system. At 100,50 with a scaled size of 1200 by 900 this
  // gives 100,50,1300,950, which is then fitted to the work area.
  if (!options.centered && GetWindowRect(window, &system)) {
    // Where the system put it, with the scaled size, kept on the monitor.
    place = keepInside(
        {system.left, system.top, system.left + place.width(), system.top + place.height()}, work);
  }
  SetWindowPos(window, nullptr, place.left, place.top, place.width(), place.height(),
               SWP_NOZORDER | SWP_NOACTIVATE);
  return window;
}

void setIcon(HWND window, int iconId) {
  const HINSTANCE program = GetModuleHandleW(nullptr);
  const auto icon = [&](int sizeX, int sizeY) {
    // Shared icons belong to the system; nothing to free.
    return reinterpret_cast<LPARAM>(LoadImageW(program, MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                                               GetSystemMetrics(sizeX), GetSystemMetrics(sizeY),
                                               LR_SHARED));
  };
  SendMessageW(window, WM_SETICON, ICON_BIG, icon(SM_CXICON, SM_CYICON));
  SendMessageW(window, WM_SETICON, ICON_SMALL, icon(SM_CXSMICON, SM_CYSMICON));
}

}  // namespace

HWND createHostWindow(const ViewOptions& options, WindowClient* client) {
  registerWindowClass();
  const HWND window = options.parent != 0 ? createChildWindow(options, client)
                                          : createTopLevelWindow(options, client);
  if (window != nullptr && options.iconId != 0) setIcon(window, options.iconId);
  return window;
}

// Has to come before the client goes away, since windowProcedure calls through the stored pointer.
// kRunOrphanTask still works afterwards.
void detachHostWindow(HWND window) { SetWindowLongPtrW(window, GWLP_USERDATA, 0); }

// The heap copy travels in lParam. Once posted it belongs to windowProcedure, which frees it after
// the run; when posting fails nobody else holds it, so it is deleted here.
bool postOrphanTask(HWND window, std::function<void()> task) {
  auto* message = new std::function<void()>(std::move(task));
  if (PostMessageW(window, kRunOrphanTask, 0, reinterpret_cast<LPARAM>(message))) return true;
  delete message;
  return false;
}

void setKeyMenuFilter(KeyMenuFilter filter) { keyMenuFilter.store(filter); }

void setActivationListener(ActivationListener listener) { activationListener.store(listener); }

// A title that cannot be converted becomes an empty text, so the window is still made.
std::wstring titleText(const std::string& title) {
  core::Result<std::wstring> wide = core::win::toWide(windowTitle(title));
  return wide ? std::move(*wide) : std::wstring();
}

}  // namespace browserview::win
