/*
 * Reads, sets and unsets environment variables through the wide Windows calls, converting names
 * and values on the way in and out.
 */
#include "core/win32_win.h"
#include "scoped_environment.h"

namespace testsupport::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const core::Result<std::wstring> wideName = core::win::toWide(name);
  if (!wideName) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    // Length 0 means an empty value as well as a failure; a stale ERROR_ENVVAR_NOT_FOUND would
    // make an empty variable look unset.
    SetLastError(0);
    const DWORD length =
        GetEnvironmentVariableW(wideName->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return core::win::fromWide(value);
    }
    // Here `length` is the size needed with the terminating null: a value of 300 characters gives
    // 301, which fits in the next round.
    value.resize(length);
  }
}

bool setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  const core::Result<std::wstring> wideName = core::win::toWide(name);
  if (!wideName) return false;
  if (!value) return SetEnvironmentVariableW(wideName->c_str(), nullptr) != 0;
  const core::Result<std::wstring> wideValue = core::win::toWide(*value);
  return wideValue && SetEnvironmentVariableW(wideName->c_str(), wideValue->c_str()) != 0;
}

}  // namespace testsupport::platform
