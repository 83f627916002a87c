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

}  // namespace

std::string settingsRoot() {
  std::wstring root = environment(L"LOCALAPPDATA");
  if (root.empty()) root = core::win::temporaryFolder();
  return core::win::fromWide(root);
}

char pathSeparator() { return '\\'; }

}  // namespace shell
