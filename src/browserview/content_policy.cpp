#include "browserview/content_policy.h"

#include "core/ascii.h"

namespace browserview {
namespace {

bool isPolicySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The directive's name: its first token, in any case.
bool isSandboxDirective(std::string_view directive) {
  std::size_t start = 0;
  while (start < directive.size() && isPolicySpace(directive[start])) ++start;
  std::size_t end = start;
  while (end < directive.size() && !isPolicySpace(directive[end])) ++end;
  return core::asciiLowered(directive.substr(start, end - start)) == "sandbox";
}

}  // namespace

bool policySandboxes(std::string_view headerValue) {
  // Commas part policies and semicolons directives; neither occurs inside a directive's value
  // (sources and sandbox flags are tokens), so splitting at both finds every directive.
  std::size_t start = 0;
  while (start <= headerValue.size()) {
    std::size_t end = headerValue.find_first_of(",;", start);
    if (end == std::string_view::npos) end = headerValue.size();
    if (isSandboxDirective(headerValue.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::string_view withoutFragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

}  // namespace browserview
