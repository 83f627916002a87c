#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/file.h"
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
    if (::stat(path.c_str(), &info) != 0)
      return core::fileError("stat", path, std::strerror(errno));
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
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::fileError("open", folder, std::strerror(errno));
  struct stat info;
  core::MaybeError refused;
  if (::fstat(fd, &info) != 0) {
    refused = core::fileError("stat", folder, std::strerror(errno));
  } else if (info.st_uid != ::getuid()) {
    refused = core::fileError("open", folder, "gehört einem anderen Benutzer");
  } else if ((info.st_mode & 022) != 0 && ::fchmod(fd, 0700) != 0) {
    refused = core::fileError("chmod", folder, std::strerror(errno));
  }
  ::close(fd);
  if (refused.failed()) return refused;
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
