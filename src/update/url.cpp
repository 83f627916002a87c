/*
 * Parses http and https addresses, resolves references against them, and picks the proxy for a
 * request. parseUrl() brings an address into one normal form: lower-case scheme and host, no IPv6
 * brackets, a concrete port, and a percent-encoded target that starts with "/". The other
 * functions build on that form: resolveReference() cuts its base path out of the target, and
 * proxyFor() compares the host without folding its case again. Bad input comes back as nullopt,
 * while an empty string from proxyFor() means a direct connection.
 */
#include "update/url.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ascii.h"

namespace update {
namespace {

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// The scheme of an absolute reference ("http:..."), or empty for a relative one.
std::string_view schemeOf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (c == ':') return i > 0 ? text.substr(0, i) : std::string_view();
    // The first character that cannot belong to a scheme settles it: in "a/b:c" the slash comes
    // before the colon, so the reference is relative.
    if (!letter && !(i > 0 && other)) return {};
  }
  return {};
}

// Blanks and bytes outside ASCII are sent percent-encoded; control characters make the
// address invalid.
std::optional<std::string> encodeTarget(std::string_view target) {
  std::string out;
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    // A "%" passes through unchanged, so encoding twice does no harm: "a b" becomes "a%20b", and
    // "a%20b" stays as it is. resolveReference() relies on this when it encodes a base path again.
    if (byte == ' ' || byte >= 0x80) {
      out += '%';
      core::appendHexByte(out, byte, true);
    } else {
      out += c;
    }
  }
  // An empty target becomes "/", and "?q=1" becomes "/?q=1".
  if (out.empty() || out.front() != '/') return std::string("/").append(out);
  return out;
}

// Removes "." and ".." segments from a path, as a browser does when it resolves a reference.
std::string removeDotSegments(std::string_view path) {
  // Used as a stack: "/a/b/../c" pushes a and b, drops b at "..", then pushes c, which gives
  // "/a/c".
  std::vector<std::string_view> segments;
  size_t start = 1;  // the path begins with "/"
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool last = end == std::string_view::npos;
    if (segment == "..") {
      // A ".." at the root has nothing to drop and is ignored, so "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // A closing ".." or "." names a folder; the empty segment keeps its final slash, so
      // "/a/b/.." gives "/a/".
      if (last) segments.push_back("");
    } else if (segment == ".") {
      if (last) segments.push_back("");
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    unsigned part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      part = part * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || part > 255) return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return value;
}

bool isLocalHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  const auto ip = parseIpv4(host);
  return ip && (*ip >> 24) == 127;
}

// Does one NO_PROXY entry name the request's host (and port, when the entry has one)?
bool noProxyMatches(std::string_view entry, const Url& url) {
  if (entry == "*") return true;
  // A network in CIDR notation.
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
    // Host names are not looked up: a network entry matches only a host written as an IPv4
    // address.
    const auto network = parseIpv4(entry.substr(0, slash));
    const auto host = parseIpv4(url.host);
    const std::string_view bitsText = entry.substr(slash + 1);
    if (!network || !host || bitsText.empty() || bitsText.size() > 2) return false;
    int bits = 0;
    for (const char c : bitsText) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
    if (bits > 32) return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*network & mask) == (*host & mask);
  }
  std::string_view host = entry;
  int port = 0;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (rest.size() > 1 && rest.front() == ':')
      port = std::atoi(std::string(rest.substr(1)).c_str());
  } else if (const size_t colon = host.rfind(':');
             colon != std::string_view::npos && host.find(':') == colon) {
    // Reached only with a single colon; several mean an IPv6 address without brackets, which is
    // compared whole.
    port = std::atoi(std::string(host.substr(colon + 1)).c_str());
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  // Port 0 stands for an entry without a port, which matches on any port.
  if (port != 0 && port != url.port) return false;
  // Turns "*.example.com" into ".example.com", which covers subdomains only.
  if (host.size() > 1 && host.substr(0, 2) == "*.") host.remove_prefix(1);
  if (host == url.host) return true;
  // "example.com" covers its subdomains too, ".example.com" only them.
  std::string suffix;
  if (host.front() != '.') suffix = ".";
  suffix.append(host);
  return url.host.size() > suffix.size() &&
         url.host.compare(url.host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Puts back the brackets that parseUrl() removed, without which an IPv6 address would run into the
// port. A default port is left out: https on 443 gives "host", on 8443 "host:8443".
std::string Url::authority() const {
  std::string out;
  if (host.find(':') != std::string::npos) {
    out.append("[").append(host).append("]");
  } else {
    out = host;
  }
  if (port != defaultPort(scheme)) out.append(":").append(std::to_string(port));
  return out;
}

std::string Url::text() const { return scheme + "://" + authority() + target; }

std::optional<Url> parseUrl(std::string_view text) {
  const std::string_view scheme = schemeOf(text);
  Url url;
  url.scheme = core::asciiLowered(scheme);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  text.remove_prefix(scheme.size() + 1);
  if (text.substr(0, 2) != "//") return std::nullopt;
  text.remove_prefix(2);
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    text = text.substr(0, hash);
  }
  const size_t authorityEnd = text.find_first_of("/?");
  std::string_view authority = text.substr(0, authorityEnd);
  const std::string_view target =
      authorityEnd == std::string_view::npos ? std::string_view() : text.substr(authorityEnd);
  // User information is not sent: the requests carry no credentials.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // Cuts at the last "@", so an earlier one stays within the user information.
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return std::nullopt;
    }
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '%' || c == '\\' || c == '"' || c == '<' || c == '>' ||
        c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
      return std::nullopt;
    }
  }
  url.host = core::asciiLowered(host);
  url.port = defaultPort(url.scheme);
  if (!port.empty()) {
    // Five digits at most keep atoi within int; the range check below then refuses values such as
    // 99999. An empty port, as in "host:", keeps the default.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    url.port = std::atoi(std::string(port).c_str());
    if (url.port < 1 || url.port > 65535) return std::nullopt;
  }
  auto encoded = encodeTarget(target);
  if (!encoded) return std::nullopt;
  url.target = std::move(*encoded);
  return url;
}

// Starts from a copy of the base, so a relative reference keeps its scheme, host and port and
// changes only the target. A reference that is empty, or only a fragment, returns the base with
// its query.
std::optional<Url> resolveReference(const Url& base, std::string_view reference) {
  reference = trimmed(reference);
  if (const size_t hash = reference.find('#'); hash != std::string_view::npos) {
    reference = reference.substr(0, hash);
  }
  if (!schemeOf(reference).empty()) return parseUrl(reference);
  if (reference.substr(0, 2) == "//")
    return parseUrl(std::string(base.scheme).append(":").append(reference));
  Url url = base;
  if (reference.empty()) return url;
  const size_t baseQuery = base.target.find('?');
  const std::string basePath = base.target.substr(0, baseQuery);
  // Only the query is replaced: "?x=1" against "/a/b?c=2" gives "/a/b?x=1".
  if (reference.front() == '?') {
    auto encoded = encodeTarget(basePath + std::string(reference));
    if (!encoded) return std::nullopt;
    url.target = std::move(*encoded);
    return url;
  }
  const size_t query = reference.find('?');
  std::string path(reference.substr(0, query));
  const std::string_view rest =
      query == std::string_view::npos ? std::string_view() : reference.substr(query);
  // Against "/a/b/d", "../c" becomes "/a/b/../c" and then "/a/c". The query was split off before,
  // so dots and slashes within it stay untouched.
  if (path.front() != '/') path = basePath.substr(0, basePath.rfind('/') + 1) + path;
  auto encoded = encodeTarget(removeDotSegments(path) + std::string(rest));
  if (!encoded) return std::nullopt;
  url.target = std::move(*encoded);
  return url;
}

ProxyEnvironment ProxyEnvironment::fromProcess() {
  // The upper-case names first, then the lower-case ones that Unix programs also read.
  const auto variable = [](const char* upper, const char* lowerName) {
    const char* value = std::getenv(upper);
    // A variable set to an empty string counts as unset, so the lower-case name still gets its
    // turn.
    if (value == nullptr || *value == '\0') value = std::getenv(lowerName);
    return std::string(value == nullptr ? "" : value);
  };
  return {variable("HTTPS_PROXY", "https_proxy"), variable("HTTP_PROXY", "http_proxy"),
          variable("NO_PROXY", "no_proxy")};
}

std::string proxyFor(const Url& url, const ProxyEnvironment& environment) {
  const std::string_view proxy =
      trimmed(url.scheme == "https" ? environment.httpsProxy : environment.httpProxy);
  // Loopback hosts are reached directly, whatever NO_PROXY says.
  if (proxy.empty() || isLocalHost(url.host)) return {};
  std::string_view list = environment.noProxy;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Lowered because url.host is lower-case already; blanks around the commas are dropped, and
    // empty entries are skipped.
    const std::string entry = core::asciiLowered(trimmed(list.substr(0, comma)));
    if (!entry.empty() && noProxyMatches(entry, url)) return {};
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (proxy.find("://") == std::string_view::npos) return std::string("http://").append(proxy);
  return std::string(proxy);
}

}  // namespace update
