/*
 * Checks when a D-Bus address is judged unreachable and how the log line about it reads. A table
 * of address strings goes through unreachableBusSocket with a lookup that answers from a fixed
 * map, so the outcome doesn't depend on the sockets of the machine running the test.
 */
#include "display/bus_address.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace display {
namespace {

// An empty `dropped` means the address is kept.
struct Case {
  const char* address;
  std::optional<std::string> dropped;  // the socket named in the log line
};

TEST(BusAddress, OnlyAnAddressWhoseEverySocketIsMissingIsDropped) {
  const std::map<std::string, SocketState> sockets = {
      {"/run/user/1000/bus", SocketState::missing},
      {"/tmp/second bus", SocketState::missing},
      {"/run/user/0/bus", SocketState::present},
      {"/root/bus", SocketState::unknown},  // cannot be looked at
  };
  // Paths must arrive here already percent-decoded: "/run/user/%31000/bus" has to be asked for as
  // "/run/user/1000/bus", since %31 is the character 1. Any path not in the map fails the test,
  // even if the final result would match.
  const auto socketAt = [&](const std::string& path) {
    const auto found = sockets.find(path);
    // ADD_FAILURE records the failure without leaving the lambda, so a state must still be
    // returned.
    if (found == sockets.end()) ADD_FAILURE() << "asked for " << path;
    return found == sockets.end() ? SocketState::unknown : found->second;
  };
  // When several sockets are all missing, the first one listed is expected.
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
      {"unix:path=/run/user/1000/bus,guid=0123456789abcdef", "/run/user/1000/bus"},
      {"unix:guid=0123,path=/run/user/1000/bus;", "/run/user/1000/bus"},
      {"unix:path=/run/user/1000/bus;unix:path=/tmp/second%20bus", "/run/user/1000/bus"},
      {"unix:path=/run/user/%31000/bus", "/run/user/1000/bus"},
      // One entry that could still work keeps the whole address.
      {"unix:path=/run/user/1000/bus;unix:path=/run/user/0/bus", std::nullopt},
      {"unix:path=/run/user/1000/bus;tcp:host=127.0.0.1,port=4000", std::nullopt},
      {"unix:path=/run/user/0/bus", std::nullopt},
      {"unix:path=/root/bus", std::nullopt},
      {"unix:abstract=/tmp/dbus-XXXX,guid=01", std::nullopt},
      {"unix:tmpdir=/tmp", std::nullopt},
      {"unix:runtime=yes", std::nullopt},
      {"autolaunch:", std::nullopt},
      // Malformed entries are left to the bus library.
      {"unix:path=/run/user/1000/bus%2", std::nullopt},
      {"unix:path=/run/user/1000/bus%zz", std::nullopt},
      {"unix:path=", std::nullopt},
      {"unix:path", std::nullopt},
      {"unix:path=/run/user/1000/bus,path=/run/user/1000/bus", std::nullopt},
      {"", std::nullopt},
      {";", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unreachableBusSocket(c.address, socketAt), c.dropped) << c.address;
  }
}

TEST(BusAddress, TheLogLineNamesTheVariableAndTheSocket) {
  EXPECT_EQ(droppedBusAddressLine("DBUS_SESSION_BUS_ADDRESS", "/run/user/1000/bus"),
            "DBUS_SESSION_BUS_ADDRESS übergangen: kein Socket unter /run/user/1000/bus");
}

}  // namespace
}  // namespace display
