#pragma once
// Small helpers shared by the Windows platform files.
// Windows only; the Linux counterpart is core/posix_linux.h.

// WIN32_LEAN_AND_MEAN and NOMINMAX come from the build, for every file alike.
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace core::win {

// UTF-8 to the NUL-terminated UTF-16 that Windows takes; fails for a text holding a NUL.
Result<std::wstring> toWide(std::string_view text);
std::string fromWide(std::wstring_view text);
// For names the system gave, which need not be valid UTF-16: see utf16ToUtf8KeepingSurrogates.
std::string fromWideKeepingSurrogates(std::wstring_view text);
// A file path for the wide file functions: an absolute one in the "\\?\" form (see
// extendedWindowsPath), so folder trees deeper than MAX_PATH and UNC paths work alike.
Result<std::wstring> toWidePath(std::string_view path);
// Our own texts for controls and titles: empty for a text holding a NUL, which none of ours do.
std::wstring wideText(std::string_view text);

// The value of an environment variable of this process; empty when it is not set.
std::wstring environmentVariable(const wchar_t* name);

// The user's temporary folder as Windows reports it (GetTempPath2W where the system has it;
// Wine 8 has not, so the tests under Wine run the GetTempPathW fallback),
// without its trailing backslash unless it is a bare drive root. Empty when Windows gives none.
std::wstring temporaryFolder();

// The system's message text for a Windows error code: in US English where the system has it,
// else in its default language; without the trailing line breaks; "winapi error #" and the
// decimal code where the system has no text.
std::string errorText(DWORD code);

// A function of a system DLL, resolved by name at first use; the DLL comes from the system
// directory only, never from the program's folder or the current folder. Null when missing.
// Only for what the .exe does not import (bcrypt, winhttp, wintrust, crypt32, wtsapi32, shell32,
// gdi32, comctl32, functions newer than the oldest Windows we run on); the DLLs it links
// (kernel32, user32, ole32, advapi32) are called directly. One table of functions per DLL, next
// to its use.
FARPROC systemProcedure(const wchar_t* dll, const char* name);

template <class Function>
Function systemFunction(const wchar_t* dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(systemProcedure(dll, name)));
}

// "op path: description" with the system's text for the error `code`.
Error fileError(std::string_view operation, std::string_view path, DWORD code);
// The same for the calling thread's last error (GetLastError).
Error lastFileError(std::string_view operation, std::string_view path);

// A handle of the system owned by this process: `Close` releases it when dropped. Null and
// INVALID_HANDLE_VALUE (what the functions that make handles return on failure) hold nothing.
// `Close` is a function object taking the handle; it may carry state (the table a function is
// resolved from, say).
template <class Close, class Handle = HANDLE>
class Owned {
 public:
  explicit Owned(Handle handle = nullptr, Close close = Close())
      : handle_(handle), close_(std::move(close)) {}
  Owned(Owned&& other) noexcept : handle_(other.release()), close_(std::move(other.close_)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset(other.release());
      close_ = std::move(other.close_);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  Handle get() const { return handle_; }
  bool valid() const { return holds(handle_); }
  // Hands the handle over (to the system, say); this one holds nothing afterwards.
  Handle release() {
    Handle handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Closes what is held and takes `handle`.
  void reset(Handle handle = nullptr) {
    if (holds(handle_)) close_(handle_);
    handle_ = handle;
  }

 private:
  static bool holds(Handle handle) {
    return handle != nullptr && reinterpret_cast<void*>(handle) != INVALID_HANDLE_VALUE;
  }

  Handle handle_;
  Close close_;
};

struct CloseHandleCall {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct FindCloseCall {
  void operator()(HANDLE handle) const { FindClose(handle); }
};
// What CreateFileW, CreateProcessW and their like return.
using OwnedHandle = Owned<CloseHandleCall>;
// What FindFirstFileExW returns.
using OwnedFind = Owned<FindCloseCall>;

// The GDI functions our windows use, resolved by name at first use from the system folder: the
// program does not link gdi32, so the .exe's imports stay those its other files need. Each is
// null where the system lacks it.
struct GdiFunctions {
  decltype(&::CreateFontIndirectW) createFont;
  decltype(&::DeleteObject) deleteObject;
  decltype(&::SetBkColor) setBkColor;
  decltype(&::SetTextColor) setTextColor;
};
const GdiFunctions& gdi();

struct DeleteObjectCall {
  void operator()(HGDIOBJ object) const {
    if (gdi().deleteObject != nullptr) gdi().deleteObject(object);
  }
};
// What CreateFontIndirectW returns.
using OwnedFont = Owned<DeleteObjectCall, HFONT>;

// The system's message font for a window at `dpi` (0 counts as 96), for the controls of our own
// windows (the crash message, the update's progress window). Holds nothing where the system
// gives none; a control then keeps the system font.
OwnedFont messageFont(UINT dpi);

}  // namespace core::win
