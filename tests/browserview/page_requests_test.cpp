/*
 * Checks what a page may ask of the browser view: permissions, downloads, authentication and
 * dialogs, all measured against the one origin given to restrictToOrigin(). Extra permissions for
 * that origin come from grantToServer(), whose set is shared by the whole process, so the tests
 * that depend on it set it first. Further tests cover the translation of names and engine numbers
 * into permissions, the cleaning and numbering of download names, and RequestAnnouncements, where
 * a request must first be announced with the same kind and text and uses that announcement up.
 */
#include "browserview/page_requests.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using browserview::AnnouncedKind;
using browserview::PageRequests;
using browserview::Permission;

constexpr char kServer[] = "https://server.test:443";

// Restricts in its constructor, so a test can hold the object as const and still have the server
// set.
struct ServerRequests : PageRequests {
  ServerRequests() { restrictToOrigin(kServer); }
};

TEST(PageRequests, TheServerHasTheConsolesPermissionsAndOthersNothing) {
  // The grants outlive a test, so they are emptied here instead of relying on the order in which
  // the tests run.
  browserview::grantToServer({});
  const ServerRequests requests;
  const struct {
    Permission permission;
    const char* asker;
    bool allowed;
  } cases[] = {
      {Permission::fullscreen, "https://server.test/konsole", true},
      {Permission::pointerLock, "https://SERVER.test:443/session.html?x", true},
      {Permission::clipboardRead, "https://server.test", true},
      {Permission::clipboardWrite, "https://server.test/", true},
      {Permission::notifications, "https://server.test/konsole", true},
      {Permission::camera, "https://server.test/konsole", false},
      {Permission::microphone, "https://server.test/konsole", false},
      {Permission::screenCapture, "https://server.test/konsole", false},
      {Permission::geolocation, "https://server.test/konsole", false},
      {Permission::unknown, "https://server.test/konsole", false},
      // Another origin, however close to the server's.
      {Permission::fullscreen, "https://other.test/", false},
      {Permission::pointerLock, "http://server.test/", false},
      {Permission::clipboardRead, "https://server.test:8443/", false},
      {Permission::notifications, "https://server.test.other.test/", false},
      {Permission::fullscreen, "null", false},
      {Permission::fullscreen, "", false},
      {Permission::fullscreen, "data:text/html,x", false},
      {Permission::fullscreen, "blob:https://server.test/6a1c", true},
      {Permission::fullscreen, "blob:https://other.test/6a1c", false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(requests.allowsPermission(each.permission, each.asker), each.allowed)
        << browserview::permissionName(each.permission) << " for " << each.asker;
  }
}

// Without restrictToOrigin() everything is refused. This is the reverse of NavigationPolicy, which
// loads web pages as long as it has not been restricted.
TEST(PageRequests, NothingIsAllowedBeforeTheServerIsKnown) {
  const PageRequests requests;
  EXPECT_FALSE(requests.allowsPermission(Permission::fullscreen, "https://server.test/"));
  EXPECT_FALSE(requests.allowsDownload("https://server.test/a", true));
  EXPECT_FALSE(requests.allowsAuthentication("https://server.test"));
  EXPECT_FALSE(requests.allowsDialog("https://server.test/", true));
}

TEST(PageRequests, ConfigGrantsMoreToTheServerOnly) {
  // The unknown kind is passed along on purpose. It must drop out of the set, since it stands for
  // whatever could not be recognised, and granting it would allow all of that at once.
  browserview::grantToServer({Permission::camera, Permission::unknown});
  const ServerRequests requests;
  EXPECT_TRUE(requests.allowsPermission(Permission::camera, "https://server.test/"));
  EXPECT_FALSE(requests.allowsPermission(Permission::camera, "https://other.test/"));
  EXPECT_FALSE(requests.allowsPermission(Permission::microphone, "https://server.test/"));
  EXPECT_FALSE(requests.allowsPermission(Permission::unknown, "https://server.test/"));
  EXPECT_EQ(browserview::serverGrants(), std::set<Permission>{Permission::camera});
  // Puts the shared set back, or later tests in this process would find the camera allowed.
  browserview::grantToServer({});
}

TEST(PageRequests, WebView2KindsAreTheirPermissions) {
  EXPECT_EQ(browserview::permissionOfWebView2Kind(0), Permission::unknown);
  EXPECT_EQ(browserview::permissionOfWebView2Kind(1), Permission::microphone);
  EXPECT_EQ(browserview::permissionOfWebView2Kind(2), Permission::camera);
  EXPECT_EQ(browserview::permissionOfWebView2Kind(4), Permission::notifications);
  EXPECT_EQ(browserview::permissionOfWebView2Kind(6), Permission::clipboardRead);
  EXPECT_EQ(browserview::permissionOfWebView2Kind(12), Permission::windowManagement);
  // Numbers above and below the known ones become the unknown kind, which is refused even to the
  // server. A kind added by a newer engine is therefore denied until it is given a meaning here.
  EXPECT_EQ(browserview::permissionOfWebView2Kind(13), Permission::unknown);
  EXPECT_EQ(browserview::permissionOfWebView2Kind(-1), Permission::unknown);
}

TEST(PageRequests, QueriedNamesAreTheirKindsAndUnknownNamesNone) {
  const struct {
    const char* name;
    Permission permission;
  } cases[] = {
      {"notifications", Permission::notifications},
      {"clipboard-read", Permission::clipboardRead},
      {"clipboard-write", Permission::clipboardWrite},
      {"camera", Permission::camera},
      {"microphone", Permission::microphone},
      {"display-capture", Permission::screenCapture},
      {"geolocation", Permission::geolocation},
      {"gyroscope", Permission::sensors},
      {"pointer-lock", Permission::pointerLock},
      // The web's names only: not config.json's, not another case, nothing made up.
      {"clipboardRead", Permission::unknown},
      {"Camera", Permission::unknown},
      {"push", Permission::unknown},
      {"", Permission::unknown},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(browserview::permissionOfQueryName(each.name), each.permission) << each.name;
  }
  // What a query of an unknown name gets: denied, also for the server.
  const ServerRequests requests;
  // Follows the whole path of a query: an unrecognised name becomes the unknown kind, and that
  // kind is denied.
  EXPECT_FALSE(requests.allowsPermission(browserview::permissionOfQueryName("push"),
                                         "https://server.test/"));
}

TEST(PageRequests, PermissionNamesGoBothWays) {
  for (const char* name : {"camera", "clipboardRead", "screenCapture", "midi", "storageAccess"}) {
    const std::optional<Permission> permission = browserview::permissionNamed(name);
    // An assertion, because the next line dereferences the optional.
    ASSERT_TRUE(permission) << name;
    EXPECT_EQ(browserview::permissionName(*permission), name);
  }
  // The unknown kind exists as a value but cannot be reached by name. Case counts, too.
  EXPECT_FALSE(browserview::permissionNamed("unknown"));
  EXPECT_FALSE(browserview::permissionNamed("Camera"));
  EXPECT_FALSE(browserview::permissionNamed(""));
}

// The flag of allowsDownload() tells whether the server's page is the one shown, the flag of
// allowsDialog() whether the asking document is the top one. A matching address is not enough when
// the flag is false, and a true flag does not help a foreign address.
TEST(PageRequests, DownloadsAuthenticationAndDialogsOnlyForTheServer) {
  const ServerRequests requests;
  EXPECT_TRUE(requests.allowsDownload("https://server.test/bericht", true));
  EXPECT_TRUE(requests.allowsDownload("blob:https://server.test/1", true));
  EXPECT_FALSE(requests.allowsDownload("https://other.test/bericht", true));
  EXPECT_FALSE(requests.allowsDownload("blob:https://other.test/1", true));
  EXPECT_FALSE(requests.allowsDownload("data:text/plain,x", true));
  // The server's file, while another site is shown (a link of its page followed elsewhere).
  EXPECT_FALSE(requests.allowsDownload("https://server.test/bericht", false));

  EXPECT_TRUE(requests.allowsAuthentication("https://server.test:443"));
  EXPECT_FALSE(requests.allowsAuthentication("https://other.test:443"));
  // The scheme belongs to the origin: http with port 443 is not the https server, although host
  // and port agree.
  EXPECT_FALSE(requests.allowsAuthentication("http://server.test:443"));

  EXPECT_TRUE(requests.allowsDialog("https://server.test/konsole", true));
  EXPECT_FALSE(requests.allowsDialog("https://server.test/frame.html", false));
  EXPECT_FALSE(requests.allowsDialog("https://other.test/", true));
  EXPECT_FALSE(requests.allowsDialog("null", true));
}

// Only the part behind the last slash or backslash is kept; then control characters vanish, ? and
// * become underscores, and dots at the front as well as dots and spaces at the end are cut. For
// ../../.bashrc this leaves .bashrc and then bashrc. When nothing is left the name is Download.
// Windows device names get an underscore in front even with an extension, but console.txt merely
// begins like one and stays.
TEST(DownloadNames, ASuggestedNameBecomesOneSafeFileName) {
  const struct {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"Bericht.txt", "Bericht.txt"},
      {"../../.bashrc", "bashrc"},
      {"C:\\Windows\\win.ini", "win.ini"},
      {"a/b/c.pdf", "c.pdf"},
      {"...", "Download"},
      {"", "Download"},
      {"/", "Download"},
      {"na\x01me\n.txt", "name.txt"},
      {"wer?was*.txt", "wer_was_.txt"},
      {"trailing. . ", "trailing"},
      {"CON.txt", "_CON.txt"},
      {"lpt1", "_lpt1"},
      {"console.txt", "console.txt"},
      {"Grüße.txt", "Grüße.txt"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(browserview::downloadFileName(each.suggested), each.name) << each.suggested;
  }
}

// The number goes before the last dot, so archiv.tar.gz becomes archiv.tar (2).gz. A dot at the
// very front starts no extension, so .profile gets its number at the end. The number 0 means the
// name unchanged.
TEST(DownloadNames, NumbersGoBeforeTheExtensionAndTakenNamesAreSkipped) {
  EXPECT_EQ(browserview::numberedName("Bericht.txt", 0), "Bericht.txt");
  EXPECT_EQ(browserview::numberedName("Bericht.txt", 1), "Bericht (1).txt");
  EXPECT_EQ(browserview::numberedName("archiv.tar.gz", 2), "archiv.tar (2).gz");
  EXPECT_EQ(browserview::numberedName("Bericht", 3), "Bericht (3)");
  EXPECT_EQ(browserview::numberedName(".profile", 1), ".profile (1)");

  // There is a gap at 2, and the search takes it although 3 exists: it tries the plain name, then
  // 1, then 2.
  const std::set<std::string> existing = {"Bericht.txt", "Bericht (1).txt", "Bericht (3).txt"};
  const auto taken = [&](const std::string& name) { return existing.count(name) != 0; };
  EXPECT_EQ(browserview::firstFreeName("Bericht.txt", taken), "Bericht (2).txt");
  EXPECT_EQ(browserview::firstFreeName("Neu.txt", taken), "Neu.txt");
  // With every name taken the search must still end. It gives up with an empty optional instead of
  // looping for ever.
  EXPECT_EQ(browserview::firstFreeName("x", [](const std::string&) { return true; }), std::nullopt);
}

// An announcement works once. A request of another kind or with another text is refused and leaves
// it in place, which is why the matching take() succeeds after two failures and fails when
// repeated.
TEST(RequestAnnouncements, ARequestIsGrantedOnlyAgainstAnAnnouncementWhichItUsesUp) {
  browserview::RequestAnnouncements announcements;
  EXPECT_FALSE(announcements.take(AnnouncedKind::alert, "hallo"));
  announcements.announce(AnnouncedKind::alert, "hallo");
  announcements.announce(AnnouncedKind::prompt, "Name?");
  EXPECT_FALSE(announcements.take(AnnouncedKind::confirm, "hallo"));  // another kind
  EXPECT_FALSE(announcements.take(AnnouncedKind::alert, "hallo!"));   // another text
  EXPECT_TRUE(announcements.take(AnnouncedKind::alert, "hallo"));
  EXPECT_FALSE(announcements.take(AnnouncedKind::alert, "hallo"));  // used up
  // The prompt was announced and not yet used; clear() has to drop it as well.
  announcements.clear();
  EXPECT_FALSE(announcements.take(AnnouncedKind::prompt, "Name?"));

  // Announces one more than fit, numbered from 0. The first one has to give way and the second
  // stays, so a page that keeps announcing cannot make the list grow without end.
  for (std::size_t i = 0; i < browserview::RequestAnnouncements::kMaxPending + 1; ++i) {
    announcements.announce(AnnouncedKind::print, std::to_string(i));
  }
  EXPECT_FALSE(announcements.take(AnnouncedKind::print, "0"));  // the oldest went
  EXPECT_TRUE(announcements.take(AnnouncedKind::print, "1"));
}

// The names are matched exactly, case included. A name that is not on the list, such as
// beforeUnload, gives an empty optional instead of some default kind.
TEST(RequestAnnouncements, ThePageScriptsNamesAreKnownAndBeforeUnloadIsNone) {
  EXPECT_EQ(browserview::announcedKindNamed("alert"), AnnouncedKind::alert);
  EXPECT_EQ(browserview::announcedKindNamed("pointerLock"), AnnouncedKind::pointerLock);
  EXPECT_EQ(browserview::announcedKindNamed("notifications"), AnnouncedKind::notifications);
  EXPECT_EQ(browserview::announcedKindNamed("permissionQuery"), AnnouncedKind::permissionQuery);
  EXPECT_EQ(browserview::announcedKindNamed("beforeUnload"), std::nullopt);
  EXPECT_EQ(browserview::announcedKindNamed("Alert"), std::nullopt);
}

}  // namespace
