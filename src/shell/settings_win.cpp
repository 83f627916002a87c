#include "core/win32_win.h"
#include "shell/settings.h"

namespace shell {
namespace {

std::wstring environment(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

// The user's temporary folder as Windows reports it; GetTempPath2W where the system has it.
std::wstring temporaryFolder() {
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto getTempPath2 =
      core::win::systemFunction<GetTempPath2>(L"kernel32.dll", "GetTempPath2W");
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = getTempPath2 != nullptr ? getTempPath2(MAX_PATH + 1, buffer)
                                               : GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring folder(buffer, length);
  if (folder.size() > 3 && folder.back() == L'\\' && folder[folder.size() - 2] != L':')
    folder.pop_back();
  return folder;
}

}  // namespace

std::string settingsRoot() {
  std::wstring root = environment(L"LOCALAPPDATA");
  if (root.empty()) root = temporaryFolder();
  return core::win::fromWide(root);
}

char pathSeparator() { return '\\'; }

}  // namespace shell
