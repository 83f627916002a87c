#include "browserview/content_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentPolicy, OnlyASandboxWithoutAllowSameOriginInAnyPolicyTakesTheOrigin) {
  const struct {
    const char* value;
    bool opaque;
  } cases[] = {
      {"sandbox", true},
      {"SANDBOX allow-scripts allow-forms", true},
      {"sandbox allow-scripts allow-same-origin", false},  // keeps its origin
      {"sandbox ALLOW-SAME-ORIGIN", false},
      {"sandbox allow-same-origin, sandbox allow-scripts", true},  // the second one takes it
      {"default-src 'self'; sandbox allow-scripts", true},
      {"default-src 'self';sandbox", true},
      {"script-src 'self', sandbox", true},  // a second policy, as two headers are merged
      {"\tsandbox\t;", true},
      {"default-src 'self'", false},
      {"default-src sandbox.server.test", false},  // a source named like the directive
      {"sandboxed", false},
      {"script-src 'self'; frame-src sandbox", false},
      {"", false},
      {";;,,", false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(browserview::policyMakesOriginOpaque(each.value), each.opaque) << each.value;
  }
}

TEST(ContentPolicy, AnAddressWithoutItsFragmentIsWhatItsRequestAskedFor) {
  EXPECT_EQ(browserview::withoutFragment("https://s.test/a?b#c#d"), "https://s.test/a?b");
  EXPECT_EQ(browserview::withoutFragment("https://s.test/a"), "https://s.test/a");
}

}  // namespace
