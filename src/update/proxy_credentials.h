#pragma once
// The user name and password a proxy address carries ("http://user:secret@proxy:3128"), for a
// client that takes them apart from the address (WinHTTP, src/update/http_win.cpp); libcurl
// takes them from the address itself. They go only to the proxy, and never into the log.

#include <optional>
#include <string>
#include <string_view>

namespace update {

struct ProxyCredentials {
  std::string user;
  std::string password;  // may be empty
};

// The address's user information, percent-decoded as libcurl decodes it; nullopt when it names
// no user (no "@", or nothing before it). A password runs from the first ":" to the last "@"
// of the authority, so it may itself hold ":" and "@".
std::optional<ProxyCredentials> proxyCredentials(std::string_view proxyAddress);

}  // namespace update
