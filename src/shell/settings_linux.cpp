#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace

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
