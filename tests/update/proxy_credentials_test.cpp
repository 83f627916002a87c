#include "update/proxy_credentials.h"

#include <gtest/gtest.h>

namespace update {
namespace {

TEST(ProxyCredentials, TakenFromTheAddressAsLibcurlTakesThem) {
  const struct {
    const char* address;
    std::optional<std::pair<std::string, std::string>> credentials;
  } cases[] = {
      {"http://user:secret@proxy:3128", std::pair<std::string, std::string>{"user", "secret"}},
      {"user:secret@proxy:3128", std::pair<std::string, std::string>{"user", "secret"}},
      {"http://user@proxy:3128/", std::pair<std::string, std::string>{"user", ""}},
      {"http://user:@proxy", std::pair<std::string, std::string>{"user", ""}},
      {"http://us%65r:p%40ss%3Aw%zz@proxy",
       std::pair<std::string, std::string>{"user", "p@ss:w%zz"}},
      {"http://user:a:b@c@proxy:1", std::pair<std::string, std::string>{"user", "a:b@c"}},
      {"http://proxy:3128", std::nullopt},
      {"http://proxy:3128/path@x", std::nullopt},
      {"http://:secret@proxy", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& each : cases) {
    const std::optional<ProxyCredentials> got = proxyCredentials(each.address);
    ASSERT_EQ(got.has_value(), each.credentials.has_value()) << each.address;
    if (!got) continue;
    EXPECT_EQ(got->user, each.credentials->first) << each.address;
    EXPECT_EQ(got->password, each.credentials->second) << each.address;
  }
}

}  // namespace
}  // namespace update
