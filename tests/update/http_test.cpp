#include "update/http.h"

#include <gtest/gtest.h>

#include <optional>

#include "fake_transport.h"

namespace update {
namespace {

using fakes::CannedResponse;
using fakes::FakeTransport;

TEST(ParseUrl, AcceptsHttpAndHttpsOnly) {
  struct Row {
    const char* text;
    const char* normalised;  // nullptr: invalid
    int port;
  };
  const Row rows[] = {
      {"http://example.com", "http://example.com/", 80},
      {"HTTPS://Example.COM:8443/a/b?x=1#frag", "https://example.com:8443/a/b?x=1", 8443},
      {"https://example.com:443/", "https://example.com/", 443},
      {"http://127.0.0.1:41234/tech/version", "http://127.0.0.1:41234/tech/version", 41234},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", 8080},
      {"http://user:secret@example.com/", "http://example.com/", 80},
      {"http://example.com?q", "http://example.com/?q", 80},
      {"http://example.com/a b/ä", "http://example.com/a%20b/%C3%A4", 80},
      {"ftp://example.com/", nullptr, 0},
      {"example.com/tech/version", nullptr, 0},
      {"/tech/version", nullptr, 0},
      {"http:/example.com", nullptr, 0},
      {"http://", nullptr, 0},
      {"http://:80/", nullptr, 0},
      {"http://example.com:0/", nullptr, 0},
      {"http://example.com:65536/", nullptr, 0},
      {"http://example.com:8o/", nullptr, 0},
      {"http://exa mple.com/", nullptr, 0},
      {"http://example.com/\n", nullptr, 0},
      {"http://[::1/", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<Url> url = parseUrl(row.text);
    ASSERT_EQ(url.has_value(), row.normalised != nullptr);
    if (!url) continue;
    EXPECT_EQ(url->text(), row.normalised);
    EXPECT_EQ(url->port, row.port);
  }
}

TEST(ResolveReference, FollowsRedirectTargetsLikeABrowser) {
  const Url base = *parseUrl("http://a.test:81/dir/page?x=1");
  struct Row {
    const char* reference;
    const char* result;  // nullptr: invalid
  };
  const Row rows[] = {
      {"https://b.test/other", "https://b.test/other"},
      {"//c.test/p", "http://c.test/p"},
      {"/root?y=2", "http://a.test:81/root?y=2"},
      {"next", "http://a.test:81/dir/next"},
      {"../up/./x", "http://a.test:81/up/x"},
      {"../../../x", "http://a.test:81/x"},
      {"sub/", "http://a.test:81/dir/sub/"},
      {"..", "http://a.test:81/"},
      {"?z=3", "http://a.test:81/dir/page?z=3"},
      {"#frag", "http://a.test:81/dir/page?x=1"},
      {"", "http://a.test:81/dir/page?x=1"},
      {"  /spaced  ", "http://a.test:81/spaced"},
      {"ftp://a.test/", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    const std::optional<Url> url = resolveReference(base, row.reference);
    ASSERT_EQ(url.has_value(), row.result != nullptr);
    if (url) {
      EXPECT_EQ(url->text(), row.result);
    }
  }
}

TEST(ProxyFor, OnlyFromTheVariablesAndNeverForTheLocalHost) {
  struct Row {
    const char* url;
    const char* noProxy;
    const char* proxy;  // expected
  };
  const Row rows[] = {
      {"https://a.example.com/", "", "http://secure-proxy:3128"},
      {"http://a.example.com/", "", "http://plain-proxy:8080"},
      {"http://localhost:8080/", "", ""},
      {"http://127.0.0.1/", "", ""},
      {"http://127.9.9.9/", "", ""},
      {"http://[::1]/", "", ""},
      {"https://a.example.com/", "*", ""},
      {"https://a.example.com/", "example.com", ""},
      {"https://example.com/", "example.com", ""},
      {"https://badexample.com/", "example.com", "http://secure-proxy:3128"},
      {"https://example.com/", ".example.com", "http://secure-proxy:3128"},
      {"https://a.example.com/", ".example.com", ""},
      {"https://a.example.com/", "*.example.com", ""},
      {"https://a.example.com/", "other.org, EXAMPLE.com", ""},
      {"https://a.example.com:8443/", "example.com:8443", ""},
      {"https://a.example.com/", "example.com:8443", "http://secure-proxy:3128"},
      {"http://10.1.2.3/", "10.0.0.0/8", ""},
      {"http://11.1.2.3/", "10.0.0.0/8", "http://plain-proxy:8080"},
      {"http://192.168.1.5/", "192.168.1.5", ""},
  };
  ProxyEnvironment environment;
  environment.httpsProxy = "http://secure-proxy:3128";
  environment.httpProxy = "plain-proxy:8080";  // no scheme: an http proxy
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url) + " NO_PROXY=" + row.noProxy);
    environment.noProxy = row.noProxy;
    EXPECT_EQ(proxyFor(*parseUrl(row.url), environment), row.proxy);
  }
  // Without the variables every request goes direct.
  EXPECT_EQ(proxyFor(*parseUrl("https://a.example.com/"), ProxyEnvironment{}), "");
}

class Collector : public ResponseSink {
 public:
  bool status(int code) override {
    statuses.push_back(code);
    return true;
  }
  bool data(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  std::vector<int> statuses;
  std::string body;
};

struct Network {
  std::map<std::string, CannedResponse> responses;
  std::vector<Exchange> exchanges;
  HttpClient client(ProxyEnvironment proxies = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
    return HttpClient(std::make_unique<FakeTransport>(responses, exchanges), std::move(proxies),
                      timeout);
  }
};

// A chain of `hops` redirects ending in a document.
void redirectChain(Network& network, int hops) {
  for (int i = 0; i < hops; ++i) {
    network.responses["http://s.test/r" + std::to_string(i)] = CannedResponse{
        false, 302, i % 2 ? "/r" + std::to_string(i + 1) : "r" + std::to_string(i + 1), "moved",
        false};
  }
  network.responses["http://s.test/r" + std::to_string(hops)] =
      CannedResponse{false, 200, "", "done", false};
}

TEST(LengthCountsBody, OnlyWithoutAnEncodingOrWithIdentity) {
  for (const char* counts : {"", " ", "identity", "Identity", " IDENTITY\r\n"}) {
    EXPECT_TRUE(lengthCountsBody(counts)) << '"' << counts << '"';
  }
  for (const char* compressed : {"gzip", "identity, gzip", "identityx", "x-identity", "br\r\n"}) {
    EXPECT_FALSE(lengthCountsBody(compressed)) << '"' << compressed << '"';
  }
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  for (const int hops : {0, 1, 10, 11}) {
    SCOPED_TRACE(hops);
    Network network;
    redirectChain(network, hops);
    Collector sink;
    const MaybeError error = network.client().get("http://s.test/r0", sink);
    if (hops <= kMaxRedirects) {
      EXPECT_FALSE(error.failed());
      EXPECT_EQ(sink.statuses, std::vector<int>{200});
      EXPECT_EQ(sink.body, "done");  // the bodies of the redirects are not passed on
    } else {
      EXPECT_TRUE(error.failed());
      EXPECT_TRUE(sink.statuses.empty());
    }
    EXPECT_EQ(network.exchanges.size(), static_cast<size_t>(std::min(hops, kMaxRedirects) + 1));
  }
}

TEST(HttpClient, RedirectStatusesAndTheirAbsence) {
  struct Row {
    int status;
    const char* location;
    bool followed;
  };
  const Row rows[] = {{301, "/t", true},  {302, "/t", true},  {303, "/t", true},
                      {307, "/t", true},  {308, "/t", true},  {302, "", false},
                      {300, "/t", false}, {304, "/t", false}, {200, "/t", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    Network network;
    network.responses["http://s.test/"] =
        CannedResponse{false, row.status, row.location, "first", false};
    network.responses["http://s.test/t"] = CannedResponse{false, 200, "", "target", false};
    Collector sink;
    EXPECT_FALSE(network.client().get("http://s.test/", sink).failed());
    EXPECT_EQ(sink.statuses, std::vector<int>{row.followed ? 200 : row.status});
    EXPECT_EQ(sink.body, row.followed ? "target" : "first");
  }
}

TEST(HttpClient, RedirectToAnotherSchemeChoosesItsProxy) {
  Network network;
  network.responses["http://s.test/"] =
      CannedResponse{false, 301, "https://s.test/secure", "", false};
  network.responses["https://s.test/secure"] = CannedResponse{false, 200, "", "ok", false};
  ProxyEnvironment proxies;
  proxies.httpProxy = "http://p1:1";
  proxies.httpsProxy = "http://p2:2";
  Collector sink;
  EXPECT_FALSE(network.client(proxies).get("http://s.test/", sink).failed());
  ASSERT_EQ(network.exchanges.size(), 2u);
  EXPECT_EQ(network.exchanges[0].proxy, "http://p1:1");
  EXPECT_EQ(network.exchanges[1].proxy, "http://p2:2");
}

TEST(HttpClient, ARedirectFromHttpsToHttpIsRefused) {
  struct Row {
    const char* location;
    bool followed;
  };
  const Row rows[] = {{"http://s.test/plain", false},
                      {"HTTP://other.test/plain", false},
                      {"//s.test/same-scheme", true},
                      {"https://other.test/secure", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    Network network;
    network.responses["https://s.test/start"] = CannedResponse{false, 302, row.location, "", false};
    network.responses["https://s.test/same-scheme"] = CannedResponse{false, 200, "", "ok", false};
    network.responses["https://other.test/secure"] = CannedResponse{false, 200, "", "ok", false};
    network.responses["http://s.test/plain"] = CannedResponse{false, 200, "", "exposed", false};
    network.responses["http://other.test/plain"] = CannedResponse{false, 200, "", "exposed", false};
    Collector sink;
    const MaybeError error = network.client().get("https://s.test/start", sink);
    if (row.followed) {
      EXPECT_FALSE(error.failed());
      EXPECT_EQ(sink.body, "ok");
    } else {
      ASSERT_TRUE(error.failed());
      EXPECT_EQ(error->message(), "Weiterleitung von https auf http abgelehnt");
      EXPECT_TRUE(sink.statuses.empty());
    }
    EXPECT_EQ(network.exchanges.size(), row.followed ? 2u : 1u);
  }
}

TEST(HttpClient, InvalidAddressesFailWithoutAnExchange) {
  for (const char* address : {"", "techniker.example/tech/version", "file:///etc/passwd"}) {
    SCOPED_TRACE(address);
    Network network;
    Collector sink;
    EXPECT_TRUE(network.client().get(address, sink).failed());
    EXPECT_TRUE(network.exchanges.empty());
  }
  // A redirect to such an address fails too.
  Network network;
  network.responses["http://s.test/"] = CannedResponse{false, 302, "ftp://s.test/x", "", false};
  Collector sink;
  EXPECT_TRUE(network.client().get("http://s.test/", sink).failed());
  EXPECT_EQ(network.exchanges.size(), 1u);
}

TEST(HttpClient, OneDeadlineForTheWholeChainAndAConnectLimitWithinIt) {
  Network network;
  redirectChain(network, 2);
  Collector sink;
  HttpClient client = network.client({}, std::chrono::seconds(8));
  const auto before = Clock::now();
  EXPECT_FALSE(client.get("http://s.test/r0", sink).failed());
  const auto after = Clock::now();
  ASSERT_EQ(network.exchanges.size(), 3u);
  EXPECT_EQ(network.exchanges[0].deadline, network.exchanges[2].deadline);
  EXPECT_GE(network.exchanges[0].deadline, before + std::chrono::seconds(8));
  EXPECT_LE(network.exchanges[0].deadline, after + std::chrono::seconds(8));
  EXPECT_LE(network.exchanges[0].connectTimeout, std::chrono::seconds(8));

  client.setTimeout(std::chrono::seconds(300));
  network.exchanges.clear();
  EXPECT_FALSE(client.get("http://s.test/r0", sink).failed());
  ASSERT_FALSE(network.exchanges.empty());
  EXPECT_GT(network.exchanges[0].deadline - before, std::chrono::seconds(290));
  EXPECT_EQ(network.exchanges[0].connectTimeout, kConnectTimeout);
}

}  // namespace
}  // namespace update
