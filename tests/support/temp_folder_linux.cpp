/*
 * The Linux side of the temporary folder: makes it, then classifies, lists, reopens and removes
 * entries for removeTree. entryKind looks with lstat, so a link to a folder is `other` and goes
 * through unlink instead of being listed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "temp_folder_platform.h"

namespace testsupport::platform {

namespace fs = std::filesystem;

fs::path makePrivateFolder(const fs::path& parent, const std::string& prefix) {
  // mkdtemp makes the folder new, with mode 0700, in one step.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so afterwards `pattern` holds the path of the folder
  // made.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return fs::path(pattern);
}

EntryKind entryKind(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return EntryKind::missing;
  return S_ISDIR(info.st_mode) ? EntryKind::folder : EntryKind::other;
}

std::optional<std::vector<fs::path>> listFolder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  // The error overloads report instead of throwing. A failure halfway ends the loop and gives
  // nullopt, not a partial list.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return std::nullopt;
  return entries;
}

void openForRemoval(const fs::path& folder) {
  struct stat info;
  // Only what this user owns: a folder another user planted keeps its mode.
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & S_IRWXU) != S_IRWXU) {
    ::chmod(folder.c_str(), (info.st_mode & 07777) | S_IRWXU);
  }
}

bool removeEntry(const fs::path& path, EntryKind kind) {
  return (kind == EntryKind::folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0;
}

}  // namespace testsupport::platform
