// Linux: the settings root and the check that the settings folder is the user's own and
// closed to others (settings.h).

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/file.h"
#include "core/posix_linux.h"
#include "shell/settings.h"

namespace shell {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string homeFolder() {
  std::string home = environment("HOME");
  if (home.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
      home = entry->pw_dir;
    }
  }
  return home;
}

// A folder above the settings folder lets its owner and those who may write to it replace the
// settings folder: it must be this user's or the system's, and open to every user's writes only
// with the sticky bit, which keeps each user's entries their own.
core::MaybeError checkAncestors(const std::string& folder) {
  for (std::string path = folder; path.size() > 1;) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path.resize(slash == 0 ? 1 : slash);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return core::posix::fileError("stat", path, errno);
    if (info.st_uid != ::getuid() && info.st_uid != 0) {
      return core::fileError("open", path, "gehört einem anderen Benutzer");
    }
    if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
      return core::fileError("open", path, "für andere Benutzer beschreibbar");
    }
  }
  return std::nullopt;
}

}  // namespace

core::MaybeError secureSettingsFolder(const std::string& folder) {
  const core::posix::Descriptor fd(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return core::posix::fileError("open", folder, errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return core::posix::fileError("stat", folder, errno);
  if (info.st_uid != ::getuid()) {
    return core::fileError("open", folder, "gehört einem anderen Benutzer");
  }
  if ((info.st_mode & 022) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return core::posix::fileError("chmod", folder, errno);
  }
  return checkAncestors(folder);
}

std::string settingsRoot() {
  if (std::string root = environment("LOCALAPPDATA"); !root.empty()) return root;
  // Relative XDG locations are invalid and to be ignored.
  if (std::string data = environment("XDG_DATA_HOME"); !data.empty() && data[0] == '/') {
    return data;
  }
  return homeFolder() + "/.local/share";
}

char pathSeparator() { return '/'; }

}  // namespace shell
