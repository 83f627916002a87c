#pragma once
// The top-level (or child) window that holds a browser view: its window class, its creation
// and placement, and the way its messages reach the view that owns it. Windows only: part of the
// Windows host, whose view is webview2_view_win.h; the portable placement is
// ../window_placement.h.

#include <functional>
#include <optional>
#include <string>

#include "browserview/browser_view.h"
#include "core/win32_win.h"

namespace browserview::win {

// Private messages of the window class: below 0xC000, where registered messages begin.
// Wakes the window's thread to run the posted tasks.
inline constexpr UINT kRunTasks = WM_APP + 0x56;
// Runs a task left behind by a view dropped on another thread (lParam: a std::function<void()>
// that the message owns), then destroys the window.
inline constexpr UINT kRunOrphanTask = WM_APP + 0x57;
// A process of the browser failed (wParam: the failure's kind, lParam: which browser of the
// view); handled from the loop, outside the runtime's own callback.
inline constexpr UINT kProcessFailed = WM_APP + 0x58;
// The browser process of an environment has gone (lParam: which browser of the view the
// environment was made for).
inline constexpr UINT kBrowserExited = WM_APP + 0x59;
// The window's turn to make its browser anew has come (lParam: the turn's ticket).
inline constexpr UINT kRemakeTurn = WM_APP + 0x5A;
static_assert(kRunTasks >= WM_APP && kRemakeTurn < 0xC000);

// Timers of the window: the longest wait for kBrowserExited, the pause before an attempt to
// make the browser anew, the next question to a hanging page, and the quiet moment after a
// load.
inline constexpr UINT_PTR kExitWaitTimer = 0x5601;
inline constexpr UINT_PTR kRemakeTimer = 0x5602;
inline constexpr UINT_PTR kHangProbeTimer = 0x5603;
inline constexpr UINT_PTR kAfterLoadTimer = 0x5604;

inline constexpr wchar_t kWindowClass[] = L"VeskBrowserView";

// What a window's messages reach while its view lives: nullopt leaves a message to the
// default handling.
class WindowClient {
 public:
  virtual std::optional<LRESULT> handleMessage(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) = 0;

 protected:
  ~WindowClient() = default;
};

// Makes the window of a view on the calling thread: inside options.parent (at its top left
// corner, filling it unless sized) or a top-level window scaled for its monitor and placed as
// the options say, with the program's icon. Not shown yet. Null when Windows refused it
// (GetLastError says why).
HWND createHostWindow(const ViewOptions& options, WindowClient* client);

// The client no longer receives the window's messages.
void detachHostWindow(HWND window);

// Hands a task to the window's thread, which runs it and then destroys the window. False when
// it could not be posted (the task was not run).
bool postOrphanTask(HWND window, std::function<void()> task);

// Asked on a window's thread before the window menu opens for a lone Alt (WM_SYSCOMMAND with
// SC_KEYMENU and no character): true swallows it. Set once, before the windows are made.
using KeyMenuFilter = bool (*)(HWND window);
void setKeyMenuFilter(KeyMenuFilter filter);

// Told on a window's thread when a top-level window of ours becomes active or stops being the
// active one (WM_ACTIVATE), before the window's own handling. Set once, before the windows are
// made.
using ActivationListener = void (*)(HWND window, bool active);
void setActivationListener(ActivationListener listener);

// The text Windows gets for a title asked for (see windowTitle()).
std::wstring titleText(const std::string& title);

}  // namespace browserview::win
