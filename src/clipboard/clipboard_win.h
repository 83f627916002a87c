#pragma once
// The Windows side of the file clipboard, open to the tests that run under Windows.
// Windows only; the portable entry point is clipboard.h, the formats payload.h.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clipboard_thread.h"
#include "core/error.h"
#include "core/win32_win.h"

namespace clipboard {

// The system functions the clipboard work calls: a test seam. The program's table holds the
// functions of user32 and kernel32, which the program links (systemClipboardApi); tests put in
// their own to reach the failure paths (tests/win/clipboard_win_test.cpp).
struct ClipboardApi {
  HWND(WINAPI* createWindowExW)
  (DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
  BOOL(WINAPI* destroyWindow)(HWND);
  BOOL(WINAPI* openClipboard)(HWND);
  BOOL(WINAPI* emptyClipboard)();
  HANDLE(WINAPI* setClipboardData)(UINT, HANDLE);
  UINT(WINAPI* registerClipboardFormatW)(LPCWSTR);
  BOOL(WINAPI* closeClipboard)();
  HGLOBAL(WINAPI* globalAlloc)(UINT, SIZE_T);
  LPVOID(WINAPI* globalLock)(HGLOBAL);
  BOOL(WINAPI* globalUnlock)(HGLOBAL);
  HGLOBAL(WINAPI* globalFree)(HGLOBAL);
  void (*sleepMilliseconds)(unsigned);
};
const ClipboardApi& systemClipboardApi();

// A clipboard thread whose window is a message-only "STATIC" window.
std::shared_ptr<ClipboardThread> newClipboardThread(const ClipboardApi& api);

// The desktop's clipboard facility over one clipboard thread, which it does not own.
struct WinDesktop {
  std::shared_ptr<ClipboardThread> clip;
  const ClipboardApi* api;

  core::MaybeError SetClipboardFiles(const std::vector<std::string>& paths);
};

// A movable, zeroed global block holding `bytes`.
core::Result<HGLOBAL> globalBytes(const ClipboardApi& api, std::string_view bytes);
// Opens the clipboard for `window`: 10 attempts, 20 ms apart, then "Zwischenablage ist belegt".
core::MaybeError openClipboard(const ClipboardApi& api, HWND window);
// What runs on the clipboard thread: both blocks, then the clipboard, then the two formats.
core::MaybeError clipboardWork(const ClipboardApi& api, HWND window, std::string_view fileDrop,
                               std::string_view dropEffect);

// SetFilesOnClipboard over the given functions.
core::MaybeError setFilesOnClipboard(const ClipboardApi& api,
                                     const std::vector<std::string>& paths);

}  // namespace clipboard
