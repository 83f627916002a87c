#pragma once
// wincheck: whether the browser's data folder is the user's alone. The program makes it under
// the user's own %LOCALAPPDATA% with the system's default security, so it inherits the
// profile's permissions; this looks at what it really got.

#include <string>

namespace wincheck {

struct DataFolderResult {
  bool passed = false;
  std::string detail;
};

// Checks `folder` (made with default security first when it is not there, and then removed
// again): every access it grants goes to the user, SYSTEM, the Administrators or the owner.
DataFolderResult checkDataFolder(const std::wstring& folder);

}  // namespace wincheck
