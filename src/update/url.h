#pragma once
// The small part of URL handling the update requests need: http and https addresses, the
// targets of redirects and the choice of a proxy from the environment.

#include <optional>
#include <string>
#include <string_view>

namespace update {

struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 address without its brackets
  int port = 0;        // the scheme's default port when the address names none
  std::string target;  // path and query, at least "/"; a fragment is dropped

  // The address in the form a request needs: scheme://host[:port]/target.
  std::string text() const;
  // host, or [host] for an IPv6 address, with ":port" when it is not the scheme's default.
  std::string authority() const;
};

// Accepts only absolute http and https addresses with a host; anything else is nullopt.
std::optional<Url> parseUrl(std::string_view text);

// The address a redirect's Location names, relative to the address that answered.
std::optional<Url> resolveReference(const Url& base, std::string_view reference);

// The proxy variables of the environment, read once.
struct ProxyEnvironment {
  std::string httpsProxy;  // HTTPS_PROXY
  std::string httpProxy;   // HTTP_PROXY
  std::string noProxy;     // NO_PROXY

  static ProxyEnvironment fromProcess();
};

// The proxy for a request to `url` as "scheme://host:port", or empty for a direct connection:
// HTTPS_PROXY for https, HTTP_PROXY for http; the local host and the hosts NO_PROXY lists are
// reached directly. A proxy named without a scheme is an http proxy.
std::string proxyFor(const Url& url, const ProxyEnvironment& environment);

}  // namespace update
