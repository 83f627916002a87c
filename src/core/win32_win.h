#pragma once
// Small helpers shared by the Windows platform files.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace core::win {

// UTF-8 to the NUL-terminated UTF-16 that Windows takes; fails for a text holding a NUL.
Result<std::wstring> toWide(std::string_view text);
std::string fromWide(std::wstring_view text);
// A file path for the wide file functions: an absolute one in the "\\?\" form (see
// extendedWindowsPath), so folder trees deeper than MAX_PATH and UNC paths work alike.
Result<std::wstring> toWidePath(std::string_view path);

// The user's temporary folder as Windows reports it (GetTempPath2W where the system has it),
// without its trailing backslash unless it is a bare drive root. Empty when Windows gives none.
std::wstring temporaryFolder();

// The system's message text for a Windows error code: in US English where the system has it,
// else in its default language; without the trailing line breaks; "winapi error #" and the
// decimal code where the system has no text.
std::string errorText(DWORD code);

// A function of a system DLL, resolved by name at first use; the DLL comes from the system
// directory only, never from the program's folder or the current folder. Null when missing.
FARPROC systemProcedure(const wchar_t* dll, const char* name);

template <class Function>
Function systemFunction(const wchar_t* dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(systemProcedure(dll, name)));
}

}  // namespace core::win
