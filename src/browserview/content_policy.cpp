#include "browserview/content_policy.h"

#include "core/ascii.h"

namespace browserview {
namespace {

bool isPolicySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the directive is a sandbox that takes the document's origin: a sandbox directive (its
// name the first token, in any case) without the allow-same-origin flag.
bool isOpaqueSandbox(std::string_view directive) {
  bool first = true;
  bool sandbox = false;
  std::size_t at = 0;
  while (at < directive.size()) {
    while (at < directive.size() && isPolicySpace(directive[at])) ++at;
    std::size_t end = at;
    while (end < directive.size() && !isPolicySpace(directive[end])) ++end;
    if (end == at) break;
    const std::string token = core::asciiLowered(directive.substr(at, end - at));
    if (first) {
      if (token != "sandbox") return false;
      sandbox = true;
      first = false;
    } else if (token == "allow-same-origin") {
      return false;
    }
    at = end;
  }
  return sandbox;
}

}  // namespace

bool policyMakesOriginOpaque(std::string_view headerValue) {
  // Commas part policies and semicolons directives; neither occurs inside a directive's value
  // (sources and sandbox flags are tokens), so splitting at both finds every directive. Every
  // policy is enforced, so one opaque sandbox among them is enough.
  std::size_t start = 0;
  while (start <= headerValue.size()) {
    std::size_t end = headerValue.find_first_of(",;", start);
    if (end == std::string_view::npos) end = headerValue.size();
    if (isOpaqueSandbox(headerValue.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::string_view withoutFragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

}  // namespace browserview
