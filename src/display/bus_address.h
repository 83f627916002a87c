#pragma once
// Bus addresses in the environment that name a socket no longer there. A terminal that outlived
// its desktop session, or a login over SSH, keeps DBUS_SESSION_BUS_ADDRESS pointing at a socket
// (often in a runtime folder) that is gone, and the browser engine's sandbox ends the whole
// process at its first page when it cannot set up its bus proxy for that address. Without the
// address the program starts as it does where there is no bus. Portable: which address is
// dropped is decided here; display_thread_linux.cpp asks before GTK starts
// (bus_address_linux.cpp looks at the sockets and the environment).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace display {

// The environment variables of the buses GTK and the engine connect to on their own.
inline constexpr const char* kBusAddressVariables[] = {"DBUS_SESSION_BUS_ADDRESS",
                                                       "AT_SPI_BUS_ADDRESS"};

// What is at a socket path.
enum class SocketState { present, missing, unknown };

// The socket path of the first entry of a D-Bus address ("unix:path=/run/user/1000/bus,guid=…";
// entries are separated by ";", values are %-escaped) when every entry of the address is a unix
// socket named by path and each of those is missing; nothing when any entry could still work
// (another transport, an abstract or runtime socket, a socket that is there, one that cannot be
// looked at, a malformed entry) or the address is empty.
std::optional<std::string> unreachableBusSocket(
    std::string_view address, const std::function<SocketState(const std::string&)>& socketAt);

// The log line of a dropped address.
std::string droppedBusAddressLine(std::string_view variable, std::string_view socket);

// Drops every bus address of kBusAddressVariables that unreachableBusSocket names, each with one
// log line. Before any thread that reads the environment starts (bus_address_linux.cpp).
void dropUnreachableBusAddresses();

}  // namespace display
