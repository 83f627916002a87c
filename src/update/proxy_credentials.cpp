#include "update/proxy_credentials.h"

namespace update {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%xx" becomes its byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::optional<ProxyCredentials> proxyCredentials(std::string_view proxyAddress) {
  std::string_view rest = proxyAddress;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  // The authority ends at the first "/", "?" or "#" after the last "@" before any of them: a
  // password may hold "@" only percent-encoded in a well-formed address, but browsers and
  // libcurl take the last "@" of the authority.
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view userInfo = authority.substr(0, at);
  const std::size_t colon = userInfo.find(':');
  ProxyCredentials credentials{
      percentDecoded(userInfo.substr(0, colon)),
      colon == std::string_view::npos ? std::string() : percentDecoded(userInfo.substr(colon + 1))};
  if (credentials.user.empty()) return std::nullopt;
  return credentials;
}

}  // namespace update
