/*
 * The Windows side of the temporary folder. makePrivateFolder tries random names until one is new;
 * the other functions classify, list, reopen and remove entries by their long path. A link or
 * junction to a folder is `other`, so removeTree does not list it, yet removeEntry takes it away
 * with the call for folders.
 */
#include <random>

#include "core/win32_win.h"
#include "temp_folder_platform.h"

namespace testsupport::platform {

namespace fs = std::filesystem;

namespace {

// The "\\?\" form, so that trees deeper than MAX_PATH go too.
std::wstring longPath(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  core::Result<std::wstring> wide = core::win::toWidePath(std::string(utf8.begin(), utf8.end()));
  return wide ? std::wstring(wide->c_str()) : std::wstring();
}

}  // namespace

fs::path makePrivateFolder(const fs::path& parent, const std::string& prefix) {
  // The user's temporary folder is closed to other users; a folder made in it inherits that.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // CreateDirectoryW fails on a name already taken, so a folder returned here was made by this
    // call. Only a clash draws another number.
    const fs::path candidate = parent / (prefix + std::to_string(random()));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    // Other errors, such as a parent that does not exist, would come back at each attempt.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

EntryKind entryKind(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(longPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::missing;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // A junction carries the directory attribute too. Without the reparse check removeTree would
  // list it and empty the folder it leads to.
  return folder && !reparsePoint ? EntryKind::folder : EntryKind::other;
}

std::optional<std::vector<fs::path>> listFolder(const fs::path& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((longPath(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<fs::path> entries;
  do {
    const std::wstring name = found.cFileName;
    // The search also yields the folder itself and its parent; following those, removeTree would
    // go round in circles or climb out of the tree.
    if (name != L"." && name != L"..") entries.push_back(folder / name);
  } while (FindNextFileW(search, &found));
  // FindNextFileW returns false at the end and on failure alike, and only this code means the list
  // is whole. It is read before FindClose, which may change the last error.
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  if (!complete) return std::nullopt;
  return entries;
}

void openForRemoval(const fs::path& folder) {
  const std::wstring path = longPath(folder);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A read-only folder would make RemoveDirectoryW fail later.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

bool removeEntry(const fs::path& entry, EntryKind kind) {
  const std::wstring path = longPath(entry);
  // `kind` alone does not settle the call, since `other` covers files as well as links to folders.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A link or junction to a folder is removed as a folder, which takes the link alone.
  if (kind == EntryKind::folder || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return RemoveDirectoryW(path.c_str()) != 0;
  }
  // DeleteFileW refuses a read-only file.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return DeleteFileW(path.c_str()) != 0;
}

}  // namespace testsupport::platform
