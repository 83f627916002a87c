#include "core/win32_win.h"

#include "core/file.h"
#include "core/path.h"
#include "core/utf8.h"

namespace core::win {

Result<std::wstring> toWide(std::string_view text) {
  Result<std::u16string> converted = utf8ToUtf16(text);
  if (!converted) return converted.error();
  // On Windows wchar_t and char16_t have the same size but are distinct types, so the units are
  // copied over one by one.
  return std::wstring(converted->begin(), converted->end());
}

Result<std::wstring> toWidePath(std::string_view path) { return toWide(extendedWindowsPath(path)); }

std::wstring environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    // Zero comes back for an unset variable and for an empty one, so callers cannot tell them
    // apart.
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    // The loop then asks again, and repeats if the value has grown in between.
    value.resize(length);  // too small: `length` counts the terminating NUL
  }
}

std::wstring wideText(std::string_view text) {
  Result<std::wstring> converted = toWide(text);
  // A text with a NUL gives the same empty result as an empty text.
  return converted ? *converted : std::wstring();
}

std::string fromWide(std::wstring_view text) {
  return utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string fromWideKeepingSurrogates(std::wstring_view text) {
  return utf16ToUtf8KeepingSurrogates(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

namespace {

// The system's text in one language; empty when it has none there.
std::wstring systemMessage(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer through the cast pointer,
  // and that buffer must be released with LocalFree. IGNORE_INSERTS leaves placeholders such as %1
  // alone, as no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (buffer == nullptr) return {};
  std::wstring text(buffer, length);
  LocalFree(buffer);
  return text;
}

}  // namespace

std::string errorText(DWORD code) {
  std::wstring text = systemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Language 0 lets the system pick a language when it has no US English text.
  if (text.empty()) text = systemMessage(code, 0);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  if (text.empty()) return "winapi error #" + std::to_string(code);
  return fromWide(text);
}

Error fileError(std::string_view operation, std::string_view path, DWORD code) {
  return core::fileError(operation, path, errorText(code));
}

// Call this directly after the failing call, because other API calls may overwrite the thread's
// last error.
Error lastFileError(std::string_view operation, std::string_view path) {
  return fileError(operation, path, GetLastError());
}

std::wstring temporaryFolder() {
  // By name: kernel32 has it only from build 20348 on, and on older Windows 10 after the updates
  // of March 2025 (the function's documentation); an import would keep the program from starting
  // on a system without it.
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  // GetTempPath2W is absent from older Windows releases, so linking to it directly would keep the
  // program from starting there.
  static const auto getTempPath2 = systemFunction<GetTempPath2>(L"kernel32.dll", "GetTempPath2W");
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = getTempPath2 != nullptr ? getTempPath2(MAX_PATH + 1, buffer)
                                               : GetTempPathW(MAX_PATH + 1, buffer);
  // A length above MAX_PATH is the size that would have been needed, and the buffer then holds no
  // usable path.
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring folder(buffer, length);
  if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return folder;
}

FARPROC systemProcedure(const wchar_t* dll, const char* name) {
  // The flag limits the search to the system folder, so a DLL of the same name beside the program
  // is not picked up. The module is not freed, which keeps the returned address valid.
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return GetProcAddress(module, name);
}

const GdiFunctions& gdi() {
  // The lookups run once, on the first call.
  static const GdiFunctions functions{
      systemFunction<decltype(&::CreateFontIndirectW)>(L"gdi32.dll", "CreateFontIndirectW"),
      systemFunction<decltype(&::DeleteObject)>(L"gdi32.dll", "DeleteObject"),
      systemFunction<decltype(&::SetBkColor)>(L"gdi32.dll", "SetBkColor"),
      systemFunction<decltype(&::SetTextColor)>(L"gdi32.dll", "SetTextColor"),
  };
  return functions;
}

OwnedFont messageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (gdi().createFont == nullptr ||
      !SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                  dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI)) {
    return OwnedFont();
  }
  return OwnedFont(gdi().createFont(&metrics.lfMessageFont));
}

}  // namespace core::win
