#include "display/bus_address.h"

#include <vector>

#include "core/format.h"

namespace display {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value of an address entry without its %-escapes; nothing when an escape is broken.
std::optional<std::string> unescape(std::string_view value) {
  std::string plain;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      plain += value[i];
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = hexDigit(value[i + 1]), low = hexDigit(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    plain += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return plain;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The socket path of a "unix:" entry that names one by path; nothing for any other entry.
std::optional<std::string> socketPathOf(std::string_view entry) {
  constexpr std::string_view kUnix = "unix:";
  if (entry.substr(0, kUnix.size()) != kUnix) return std::nullopt;
  std::optional<std::string> path;
  for (std::string_view pair : split(entry.substr(kUnix.size()), ',')) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = pair.substr(0, equals);
    if (key == "guid") continue;
    // abstract=, tmpdir=, dir=, runtime= and the like: nothing to look at in the file system.
    if (key != "path" || path.has_value()) return std::nullopt;
    path = unescape(pair.substr(equals + 1));
    if (!path || path->empty()) return std::nullopt;
  }
  return path;
}

}  // namespace

std::optional<std::string> unreachableBusSocket(
    std::string_view address, const std::function<SocketState(const std::string&)>& socketAt) {
  std::optional<std::string> first;
  for (std::string_view entry : split(address, ';')) {
    if (entry.empty()) continue;
    const std::optional<std::string> path = socketPathOf(entry);
    if (!path || socketAt(*path) != SocketState::missing) return std::nullopt;
    if (!first) first = *path;
  }
  return first;
}

std::string droppedBusAddressLine(std::string_view variable, std::string_view socket) {
  return core::format("%s übergangen: kein Socket unter %s", variable, socket);
}

}  // namespace display
