/*
 * Normalises paths purely as text, without asking the file system, and derives Windows forms from
 * them. cleanPath splits off the volume, resolves the remaining elements on a stack and joins them
 * again; joinPath and extendedWindowsPath pass their result through it. windowsFoldersToCreate
 * instead cuts prefixes out of the path exactly as given.
 */
#include "core/path.h"

#include <vector>

namespace core {
namespace {

bool isSeparator(char c, char separator) {
  return c == separator || (separator == '\\' && c == '/');
}

// The drive letter or UNC host and share at the start of a Windows path.
size_t volumeLength(std::string_view path, char separator) {
  if (separator != '\\') return 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  if (path.size() >= 3 && isSeparator(path[0], separator) && isSeparator(path[1], separator) &&
      !isSeparator(path[2], separator)) {
    size_t end = 2;
    // Two rounds take the host and the share. For \\host\share\a the first ends at 7, just behind
    // the separator after the host, and the second at 12, in front of the separator after the
    // share.
    for (int part = 0; part < 2 && end < path.size(); ++part) {
      while (end < path.size() && !isSeparator(path[end], separator)) ++end;
      if (part == 0 && end < path.size()) ++end;
    }
    return end;
  }
  return 0;
}

}  // namespace

std::string cleanPath(std::string_view path, char separator) {
  const size_t volume = volumeLength(path, separator);
  std::string out;
  // The volume skips the element loop below, so its slashes are unified here: //host/share becomes
  // \\host\share.
  for (char c : path.substr(0, volume)) out += isSeparator(c, separator) ? separator : c;
  std::string_view rest = path.substr(volume);
  const bool rooted = !rest.empty() && isSeparator(rest[0], separator);

  std::vector<std::string_view> kept;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end], separator)) ++end;
    const std::string_view element = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // An element is cancelled by the ".." after it, but an unresolved ".." must stay: a/../../b
      // gives ../b.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      // Nothing lies above a root, so /../a becomes /a.
      if (rooted) continue;
    }
    kept.push_back(element);
  }

  if (rooted) out += separator;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += separator;
    out += kept[i];
  }
  // The elements may all cancel out: a/.. gives "." rather than an empty path.
  if (out.empty()) out.push_back('.');
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> elements, char separator) {
  std::string joined;
  for (std::string_view element : elements) {
    // Skipping empty elements keeps an empty first one from turning a relative path into a rooted
    // one.
    if (element.empty()) continue;
    if (!joined.empty()) joined += separator;
    joined += element;
  }
  return joined.empty() ? std::string() : cleanPath(joined, separator);
}

namespace {

// "\\?\" and "\\.\" paths: taken literally by Windows.
bool isLiteralWindowsPath(std::string_view path) {
  return path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\");
}

// The end of the element that starts at `from`.
std::size_t elementEnd(std::string_view path, std::size_t from) {
  while (from < path.size() && !isSeparator(path[from], '\\')) ++from;
  return from;
}

// The volume of a Windows path, the "\\?\" forms included.
std::size_t windowsVolumeLength(std::string_view path) {
  if (!isLiteralWindowsPath(path)) return volumeLength(path, '\\');
  constexpr std::size_t kPrefix = 4;
  // In \\?\UNC\host\share the host starts at index 8, and the volume reaches to the end of the
  // share.
  if (path.size() >= kPrefix + 4 && path.substr(kPrefix).starts_with("UNC") &&
      isSeparator(path[kPrefix + 3], '\\')) {
    const std::size_t host = elementEnd(path, kPrefix + 4);
    return host < path.size() ? elementEnd(path, host + 1) : host;
  }
  return elementEnd(path, kPrefix);  // "C:", "Volume{...}" or a device name
}

}  // namespace

std::string extendedWindowsPath(std::string_view path) {
  if (isLiteralWindowsPath(path)) return std::string(path);
  // A length of 2 can only mean a drive letter. The separator is required because C:a is relative
  // to the current folder of that drive.
  const bool drive =
      path.size() >= 3 && volumeLength(path, '\\') == 2 && isSeparator(path[2], '\\');
  const bool unc = path.size() >= 3 && isSeparator(path[0], '\\') && isSeparator(path[1], '\\') &&
                   !isSeparator(path[2], '\\');
  if (drive) return "\\\\?\\" + cleanPath(path, '\\');
  // The cleaned path still starts with two backslashes; they are dropped because the UNC prefix
  // brings its own.
  if (unc) return "\\\\?\\UNC\\" + cleanPath(path, '\\').substr(2);
  return std::string(path);
}

std::vector<std::string> windowsFoldersToCreate(std::string_view path) {
  std::vector<std::string> folders;
  std::size_t at = windowsVolumeLength(path);
  while (at < path.size()) {
    while (at < path.size() && isSeparator(path[at], '\\')) ++at;
    if (at == path.size()) break;
    at = elementEnd(path, at);
    // Each prefix ends before a separator: C:\a\b gives C:\a and then C:\a\b. A trailing separator
    // adds no entry.
    folders.emplace_back(path.substr(0, at));
  }
  return folders;
}

}  // namespace core
