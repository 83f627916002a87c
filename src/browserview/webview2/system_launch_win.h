#pragma once
// The system's program for an address the navigation rules hand on (ShellExecuteW "open"), as
// a function a test may replace: under Wine a host test must not start Wine's own browser or
// mail program, so it puts a recorder in its place. Windows only; defined in
// webview2_navigation_win.cpp.

#include <string>

#include "core/win32_win.h"

namespace browserview::win {

// Starts the program for `address`; a value above 32 when it did (ShellExecuteW's convention:
// the values up to 32 are its errors).
using SystemLauncher = INT_PTR (*)(const std::wstring& address);

// From now on every window launches through `launcher` (nullptr: ShellExecuteW again); any
// thread. Returns the launcher before.
SystemLauncher replaceSystemLauncher(SystemLauncher launcher);

}  // namespace browserview::win
