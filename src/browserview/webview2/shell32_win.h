#pragma once
// Windows: the functions of shell32.dll the browser view's host uses (the Downloads folder, the
// system's program for an address, the notification area), one table for the DLL. The
// .exe does not import shell32, so they are resolved by name from the system folder at first use
// (core::win::systemFunction); each is null where the system lacks it. The starting of an
// address is a test seam of its own (system_launch_win.h), not this table.

#include "core/win32_win.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace browserview::win {

struct Shell32Functions {
  // SHGetKnownFolderPath, declared here so the host needs no shell object headers.
  HRESULT(WINAPI* knownFolderPath)(REFGUID folder, DWORD flags, HANDLE token, PWSTR* path);
  decltype(&::ShellExecuteW) shellExecute;
  decltype(&::Shell_NotifyIconW) notifyIcon;
};

inline const Shell32Functions& shell32() {
  static const Shell32Functions functions{
      core::win::systemFunction<decltype(Shell32Functions::knownFolderPath)>(
          L"shell32.dll", "SHGetKnownFolderPath"),
      core::win::systemFunction<decltype(&::ShellExecuteW)>(L"shell32.dll", "ShellExecuteW"),
      core::win::systemFunction<decltype(&::Shell_NotifyIconW)>(L"shell32.dll",
                                                                "Shell_NotifyIconW"),
  };
  return functions;
}

}  // namespace browserview::win
