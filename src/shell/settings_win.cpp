// Windows: the settings root and the check that the settings folder is a real folder
// (settings.h).

#include "core/file.h"
#include "core/win32_win.h"
#include "shell/settings.h"

namespace shell {

// The folder lies in the user's own profile, closed to other users by Windows; what is checked is
// that it is a real folder and no reparse point (a link or junction) leading elsewhere.
core::MaybeError secureSettingsFolder(const std::string& folder) {
  core::Result<std::wstring> wide = core::win::toWidePath(folder);
  if (!wide) return core::fileError("open", folder, wide.error().message());
  const core::win::OwnedHandle handle(CreateFileW(
      wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return core::win::lastFileError("open", folder);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    return core::win::lastFileError("open", folder);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return core::win::fileError("open", folder, ERROR_ACCESS_DENIED);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return core::win::fileError("open", folder, ERROR_DIRECTORY);
  }
  return std::nullopt;
}

std::string settingsRoot() {
  std::wstring root = core::win::environmentVariable(L"LOCALAPPDATA");
  if (root.empty()) root = core::win::temporaryFolder();
  return core::win::fromWide(root);
}

char pathSeparator() { return '\\'; }

}  // namespace shell
