#pragma once
// A page's notification shown as the desktop's own (a notification balloon of the program's icon
// in the notification area, Shell_NotifyIconW), as a function a test may replace: under Wine
// there is no notification area to look at, so a host test puts a recorder in its place.
// Windows only; defined in page_notifications_win.cpp.

#include <string>

#include "core/win32_win.h"

namespace browserview::win {

// Shows `title` and `body` for the window `owner` (its icon, the program's name); true when the
// desktop took it.
using DesktopNotifier = bool (*)(HWND owner, const std::wstring& title, const std::wstring& body);

// From now on every window shows its notifications through `notifier` (nullptr: the
// notification area again); any thread. Returns the notifier before.
DesktopNotifier replaceDesktopNotifier(DesktopNotifier notifier);

// The window goes: its icon in the notification area goes too.
void forgetDesktopNotifications(HWND owner);

}  // namespace browserview::win
