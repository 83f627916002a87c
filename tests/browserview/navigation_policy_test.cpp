/*
 * Checks which navigations a browser window may follow, as tables of requests and the action
 * expected for each. The tests fill in a NavigationRequest by hand (address, target, click,
 * redirect), pass it to NavigationPolicy::decide() and compare the action, and in places the
 * reason and whether it is logged. restrictToOrigins() has to come before decide(), since a policy
 * that was not restricted answers differently. The later tests cover functions beside the policy:
 * shortened log lines, retry pauses, the titles of foreign pages and the sorting of engine error
 * numbers into failures.
 */
#include "browserview/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using browserview::LoadFailure;
using browserview::NavigationAction;
using browserview::NavigationPolicy;
using browserview::NavigationRequest;
using browserview::NavigationTarget;

// These short names keep a table row readable as address, target, click and action; the first
// three are targets, the other five are actions.
constexpr auto top = NavigationTarget::topDocument;
constexpr auto frame = NavigationTarget::frame;
constexpr auto popup = NavigationTarget::newWindow;
constexpr auto load = NavigationAction::load;
constexpr auto browser = NavigationAction::openInBrowser;
constexpr auto system = NavigationAction::openWithSystem;
constexpr auto refuse = NavigationAction::refuse;
// A value of its own beside refuse, so a row that expects one fails when the policy returns the
// other. The redirect table uses it for the step from https down to plain http.
constexpr auto insecure = NavigationAction::refuseInsecure;

// The policy shared by most tests here. Its list holds a plain origin, one in mixed case with its
// own port, and a text that is no origin. The table rows for login.test and sso.test show that
// case is evened out and that the unusable entry leaves the other two in force.
NavigationPolicy serverPolicy() {
  NavigationPolicy policy;
  // The port is written out here, while most addresses in the tables leave it out. Both must give
  // the same origin, because 443 is the default port of https.
  policy.restrictToOrigins("https://server.test:443",
                           {"https://login.test", "HTTPS://SSO.test:8443", "not an origin"});
  return policy;
}

TEST(NavigationPolicy, DecidesEveryKindOfNavigation) {
  struct {
    const char* what;
    const char* address;
    NavigationTarget target;
    // Becomes userGesture. It can turn a refusal into a handover to the browser or the system, but
    // it does not help file:, javascript: or an unknown scheme, whose clicked rows expect a
    // refusal too.
    bool click;
    NavigationAction expected;
  } cases[] = {
      // The server's own pages and the listed origins stay in the window, clicked or not.
      {"server page", "https://server.test/konsole", top, false, load},
      {"server page, port written out", "https://SERVER.test:443/session.html?x", top, true, load},
      {"listed origin", "https://login.test/sso?next=1", top, false, load},
      {"listed origin with its port, any case", "https://sso.test:8443/", top, false, load},
      {"listed origin on another port", "https://sso.test/", top, true, browser},
      // Another origin: the technician's click goes to the browser, a script's is refused.
      {"link to another origin", "https://other.test/", top, true, browser},
      {"script to another origin", "https://other.test/", top, false, refuse},
      {"plain http of the server's host", "http://server.test/konsole", top, true, browser},
      {"plain http site by script", "http://plain.test/", top, false, refuse},
      // Other schemes in the window.
      {"mailto by click", "mailto:support@example.test", top, true, system},
      {"tel by click", "TEL:+49301234", top, true, system},
      {"mailto by script", "mailto:support@example.test", top, false, refuse},
      {"about:blank as the window's page", "about:blank", top, true, refuse},
      {"data: as the window's page", "data:text/html,<b>x</b>", top, true, refuse},
      {"blob: as the window's page", "blob:https://server.test/1234", top, false, refuse},
      {"file", "file:///etc/passwd", top, true, refuse},
      {"dropped file", "file:///home/t/evil.html", top, false, refuse},
      {"view-source", "view-source:https://server.test/", top, true, refuse},
      {"custom scheme", "vesk-custom:open", top, true, refuse},
      {"javascript", "javascript:alert(1)", top, true, refuse},
      {"no scheme", "konsole", top, true, refuse},
      // Frames keep working as frames; only what a page needs inside itself besides the web.
      {"foreign frame", "https://other.test/widget", frame, false, load},
      {"plain http frame", "http://plain.test/", frame, false, load},
      {"blob frame", "blob:https://server.test/1234", frame, false, load},
      {"data frame", "data:text/html,hi", frame, false, load},
      {"about:blank frame", "about:blank", frame, false, load},
      {"about:srcdoc frame", "about:srcdoc", frame, false, load},
      {"about:config frame", "about:config", frame, false, refuse},
      {"file frame", "file:///etc/passwd", frame, true, refuse},
      {"view-source frame", "view-source:https://server.test/", frame, false, refuse},
      {"custom scheme frame", "vesk-custom:x", frame, true, refuse},
      {"mailto from a frame by click", "mailto:a@b.test", frame, true, system},
      // No window the program did not make.
      {"window.open of the server by click", "https://server.test/konsole", popup, true, browser},
      {"target=_blank by click", "https://other.test/", popup, true, browser},
      {"window.open by script", "https://other.test/", popup, false, refuse},
      {"window.open of the server by script", "https://server.test/", popup, false, refuse},
      {"window.open of about:blank", "about:blank", popup, true, refuse},
      {"window.open of a file", "file:///tmp/x.html", popup, true, refuse},
      {"mailto in a new window by click", "mailto:a@b.test", popup, true, system},
  };
  const NavigationPolicy policy = serverPolicy();
  for (const auto& c : cases) {
    NavigationRequest request;
    request.address = c.address;
    request.target = c.target;
    request.userGesture = c.click;
    // EXPECT_EQ does not end the test, so one run reports every row that fails, each by its
    // description.
    EXPECT_EQ(policy.decide(request).action, c.expected) << c.what;
  }
}

TEST(NavigationPolicy, FollowsRedirectsTheServerAnsweredAndRefusesDowngrades) {
  struct {
    const char* what;
    // Goes into redirectedBy. Where the redirector is unknown the target has to be acceptable by
    // itself, so the server loads and evil.test is refused.
    const char* from;
    const char* to;
    NavigationAction expected;
  } cases[] = {
      {"server to another origin (its sign-in)", "https://server.test/konsole",
       "https://idp.test/login", load},
      {"server to itself", "https://server.test/", "https://server.test/konsole", load},
      {"server to plain http", "https://server.test/konsole", "http://server.test/konsole",
       insecure},
      {"listed origin to plain http", "https://login.test/", "http://server.test/", insecure},
      {"server to a custom scheme", "https://server.test/", "vesk-custom:x", refuse},
      {"server to a file", "https://server.test/", "file:///etc/passwd", refuse},
      {"another origin back to the server", "https://idp.test/done", "https://server.test/konsole",
       load},
      {"another origin to a listed one", "https://idp.test/", "https://login.test/", load},
      {"another origin to a third", "https://idp.test/", "https://evil.test/", refuse},
      {"unknown redirector to another origin", "", "https://evil.test/", refuse},
      {"unknown redirector to the server", "", "https://server.test/", load},
  };
  const NavigationPolicy policy = serverPolicy();
  for (const auto& c : cases) {
    NavigationRequest request;
    request.address = c.to;
    // Target and userGesture keep their defaults. No row here expects a handover to the browser or
    // the system: a redirect is loaded or refused.
    request.redirect = true;
    request.redirectedBy = c.from;
    EXPECT_EQ(policy.decide(request).action, c.expected) << c.what;
  }
}

TEST(NavigationPolicy, AServerOfPlainHttpMayRedirectWithinHttp) {
  NavigationPolicy policy;
  policy.restrictToOrigins("http://127.0.0.1:8080", {});
  NavigationRequest request;
  request.address = "http://127.0.0.1:8080/konsole";
  request.redirect = true;
  request.redirectedBy = "http://127.0.0.1:8080/";
  EXPECT_EQ(policy.decide(request).action, load);
}

// Restricting to an address that has no origin is not the same as not restricting. If the two were
// treated alike, a mistyped server address would open the window to the whole web instead of
// showing nothing.
TEST(NavigationPolicy, AServerAddressWithoutOriginShowsNothingButAnUnrestrictedViewShowsTheWeb) {
  NavigationPolicy none;
  none.restrictToOrigins("", {});
  NavigationRequest request;
  request.address = "https://server.test/konsole";
  EXPECT_EQ(none.decide(request).action, refuse);
  EXPECT_FALSE(none.isServers("https://server.test/"));

  // This policy was not restricted at all. It loads the very request that the one above refused,
  // yet still refuses file:, so the rule on schemes does not hang on the list of origins.
  const NavigationPolicy unrestricted;
  EXPECT_EQ(unrestricted.decide(request).action, load);
  request.address = "file:///etc/passwd";
  EXPECT_EQ(unrestricted.decide(request).action, refuse);
}

// EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
TEST(NavigationPolicy, RefusalsSayWhy) {
  const NavigationPolicy policy = serverPolicy();
  NavigationRequest request;
  request.address = "https://other.test/";
  EXPECT_STREQ(policy.decide(request).reason, "anderer Ursprung");
  // Only the target changes, the address stays foreign. The reason changes with it, so for a new
  // window the target is named rather than the foreign origin.
  request.target = popup;
  EXPECT_STREQ(policy.decide(request).reason, "neues Fenster");
  EXPECT_TRUE(policy.decide(request).logged);
}

// A file dropped onto a page that did not take it reaches the table as the engine's navigation
// to its file: address (WebKit: in the window; WebView2: a new window): refused without a line.
// A server redirecting to a file is logged.
TEST(NavigationPolicy, ADroppedFileIsRefusedWithoutALogLine) {
  const NavigationPolicy policy = serverPolicy();
  // All six pairs of target and click have to give the same quiet refusal, because engines differ
  // in the target they report for a dropped file.
  for (const NavigationTarget target : {top, frame, popup}) {
    for (const bool click : {false, true}) {
      NavigationRequest request;
      request.address = "file:///C:/Users/t/Desktop/bericht.html";
      request.target = target;
      request.userGesture = click;
      const browserview::NavigationDecision decided = policy.decide(request);
      EXPECT_EQ(decided.action, refuse);
      EXPECT_FALSE(decided.logged);
    }
  }
  // The scheme is the same as above, but the request is marked as a redirect from the server. The
  // action stays a refusal and the log flag turns on.
  NavigationRequest redirect;
  redirect.address = "file:///etc/passwd";
  redirect.redirect = true;
  redirect.redirectedBy = "https://server.test/";
  EXPECT_EQ(policy.decide(redirect).action, refuse);
  EXPECT_TRUE(policy.decide(redirect).logged);
}

// A query can carry a token and the rest of a mailto: address names a person, so a web address is
// cut to origin and path, another scheme to the scheme with its colon, and a text without a scheme
// to a question mark.
TEST(NavigationLog, ShowsNoQueryFragmentOrOtherSchemesAddress) {
  EXPECT_EQ(browserview::loggedAddress("https://other.test/p?token=1#x"), "https://other.test/p");
  EXPECT_EQ(browserview::loggedAddress("mailto:someone@example.test"), "mailto:");
  EXPECT_EQ(browserview::loggedAddress("nothing"), "?");
  // The full address goes in and comes out without its query: the line builder shortens it, so
  // callers need not do so first.
  EXPECT_EQ(browserview::refusedNavigationLogLine("https://other.test/?a=b", "anderer Ursprung"),
            "Navigation abgelehnt (anderer Ursprung): \"https://other.test/\"");
  EXPECT_EQ(browserview::certificateRefusedLogLine("https://127.0.0.1:4443/konsole", "expired"),
            "Zertifikat abgelehnt: \"https://127.0.0.1:4443/konsole\": expired");
}

// The pause is 2 seconds doubled per attempt and capped at 60. Attempts count from 0: attempt 4
// gives 32, and attempt 5 would give 64 and is held at 60.
TEST(LoadRetry, BacksOffFromTwoToSixtySeconds) {
  const int expected[] = {2, 4, 8, 16, 32, 60, 60, 60};
  for (int attempt = 0; attempt < 8; ++attempt) {
    EXPECT_EQ(browserview::loadRetryPause(attempt).count(), expected[attempt]) << attempt;
  }
  // A window left open for days reaches large attempt numbers. Doubling without a bound would
  // overflow long before this one, so the cap has to hold here too.
  EXPECT_EQ(browserview::loadRetryPause(1000000).count(), 60);
  // An unreachable server may come back while the program waits. A refused certificate or an
  // insecure redirect is not tried again on its own.
  EXPECT_TRUE(browserview::retriedByItself(LoadFailure::unreachable));
  EXPECT_FALSE(browserview::retriedByItself(LoadFailure::certificate));
  EXPECT_FALSE(browserview::retriedByItself(LoadFailure::insecureRedirect));
}

// The origin in front is evened out: lower case, no path or query, and no port where it is the
// scheme's default, so :80 disappears for http while :8443 stays for https. An empty page title
// leaves the origin alone, without a dangling dash.
TEST(ForeignPageTitle, PutsTheOriginBeforeThePageTitle) {
  // The three escaped bytes are an en dash in UTF-8. The space after \x93 also ends the escape; a
  // letter A to F directly behind it, such as the A of Anmelden, would be read as another hex
  // digit.
  EXPECT_EQ(browserview::foreignPageTitle("https://Login.test/sso?x", "Anmelden"),
            "https://login.test \xE2\x80\x93 Anmelden");
  EXPECT_EQ(browserview::foreignPageTitle("https://login.test:8443/", ""),
            "https://login.test:8443");
  EXPECT_EQ(browserview::foreignPageTitle("http://plain.test:80/", "x"),
            "http://plain.test \xE2\x80\x93 x");
}

// The numbers are WebView2's error states. The cases sit on both sides of each border: 5 is still
// a certificate failure and 6 is not, 13 is still a failure and 14 is none. A cancelled navigation
// gives an empty optional, so that it is not reported as a failed load.
TEST(WebErrorStatus, CertificatesAreRefusedCancelledNavigationsAreNoFailure) {
  EXPECT_EQ(browserview::webErrorFailure(2), LoadFailure::certificate);
  EXPECT_EQ(browserview::webErrorFailure(5), LoadFailure::certificate);
  EXPECT_EQ(browserview::webErrorFailure(6), LoadFailure::unreachable);
  EXPECT_EQ(browserview::webErrorFailure(13), LoadFailure::unreachable);
  EXPECT_EQ(browserview::webErrorFailure(14), std::nullopt);
  EXPECT_EQ(browserview::webErrorStatusName(7), "TIMEOUT");
  EXPECT_EQ(browserview::webErrorStatusName(18), "VALID_PROXY_AUTHENTICATION_REQUIRED");
  // A number beyond the known ones gets a name as well, so a log line can be written for it.
  EXPECT_EQ(browserview::webErrorStatusName(99), "UNKNOWN");
}

}  // namespace
