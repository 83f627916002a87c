#pragma once
// Registering the stand-in browser runtime in the test's Wine prefix, the way the runtime's
// installer registers the real one (per user here).

#include <string>

#include "core/win32_win.h"

namespace standin {

inline constexpr wchar_t kClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kVersion[] = L"1.0.0.1";

// The folder of the running test program (the build's bin folder).
inline std::wstring programFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring file(path);
  return file.substr(0, file.find_last_of(L'\\'));
}

// The build puts the stand-in at <build>\standin-runtime\<version>\EBWebView\x64.
inline std::wstring root() {
  const std::wstring bin = programFolder();
  return bin.substr(0, bin.find_last_of(L'\\')) + L"\\standin-runtime";
}
inline std::wstring dll() {
  return root() + L"\\" + kVersion + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

// The installer's client key of the Canary preview channel.
inline constexpr wchar_t kCanaryClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

inline bool registerRuntime(const std::wstring& location, const std::wstring& version,
                            const wchar_t* clientKey = kClientKey) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, clientKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = true;
  for (const auto& [name, value] : {std::pair{L"location", location}, {L"pv", version}}) {
    ok = ok &&
         RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}
inline bool registerRuntime() { return registerRuntime(root(), kVersion); }
inline void unregisterRuntime() { RegDeleteKeyW(HKEY_CURRENT_USER, kClientKey); }

}  // namespace standin
