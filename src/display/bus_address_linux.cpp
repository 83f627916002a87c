#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "display/bus_address.h"

namespace display {
namespace {

SocketState socketAt(const std::string& path) {
  struct stat status {};
  // Followed where it is a link: a bus socket may be reached through one.
  if (stat(path.c_str(), &status) == 0) {
    return S_ISSOCK(status.st_mode) ? SocketState::present : SocketState::missing;
  }
  return errno == ENOENT || errno == ENOTDIR ? SocketState::missing : SocketState::unknown;
}

}  // namespace

void dropUnreachableBusAddresses() {
  for (const char* variable : kBusAddressVariables) {
    const char* address = std::getenv(variable);
    if (address == nullptr) continue;
    const std::optional<std::string> socket = unreachableBusSocket(address, socketAt);
    if (!socket) continue;
    unsetenv(variable);
    core::writeLog(droppedBusAddressLine(variable, *socket));
  }
}

}  // namespace display
