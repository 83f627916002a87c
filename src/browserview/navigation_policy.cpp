/*
 * Decides whether a window loads an address, hands it to the system or refuses it, and words the
 * log lines, messages, titles and pauses that follow. decide() takes the scheme from schemeOf()
 * and branches on the target; only top documents are held against the origins stored by
 * restrictToOrigins(). What is not loaded mostly goes through elsewhere(), which needs a user
 * gesture to hand an address on. The list behind allowOtherOrigins() is process-wide and guarded
 * by a mutex; a policy does not read it, so its origins must be passed to restrictToOrigins().
 */
#include "browserview/navigation_policy.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "browserview/rpc.h"
#include "core/ascii.h"
#include "core/format.h"

namespace browserview {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isWeb(std::string_view scheme) { return scheme == "http" || scheme == "https"; }
bool isSystemHandled(std::string_view scheme) { return scheme == "mailto" || scheme == "tel"; }

// What a document makes inside itself: its blobs, data, empty and srcdoc frames.
bool isInPage(std::string_view address, std::string_view scheme) {
  if (scheme == "blob" || scheme == "data") return true;
  if (scheme != "about") return false;
  // The scheme is "about" here, so the address starts with those five letters and a colon, and
  // dropping six characters cannot run past its end.
  std::string_view rest = address.substr(6);
  // Query and fragment do not change which page is meant: "about:blank#top" still counts as blank.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::string page = core::asciiLowered(rest);
  return page == "blank" || page == "srcdoc";
}

constexpr NavigationDecision kLoad{NavigationAction::load, ""};

// A navigation away from the window's origins: a click goes where the system sends it,
// anything else stays refused.
NavigationDecision elsewhere(const NavigationRequest& request, std::string_view scheme,
                             const char* refused) {
  // The gesture is required for both ways out, so a script cannot start the browser or a mail
  // program. `refused` is kept as a bare pointer in the decision and must outlive it; the callers
  // pass string literals.
  if (request.userGesture && isWeb(scheme)) return {NavigationAction::openInBrowser, ""};
  if (request.userGesture && isSystemHandled(scheme)) return {NavigationAction::openWithSystem, ""};
  return {NavigationAction::refuse, refused};
}

// Function-local statics are built on first use, so the mutex and the list do not depend on the
// order in which other globals are initialised.
std::mutex& othersMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a reference, so othersMutex() must be held for as long as it is used.
std::vector<std::string>& othersList() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

std::string schemeOf(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string();
  const std::string_view scheme = address.substr(0, colon);
  if (!isLetter(scheme[0])) return std::string();
  for (const char c : scheme) {
    if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::string();
    }
  }
  return core::asciiLowered(scheme);
}

void NavigationPolicy::restrictToOrigins(std::string serverOrigin,
                                         const std::vector<std::string>& others) {
  // Set even when the server's origin is empty: from then on only what matches a stored origin may
  // be shown. A second call replaces the earlier origins.
  restricted_ = true;
  server_ = std::move(serverOrigin);
  others_.clear();
  for (const std::string& other : others) {
    // The others are brought into originOf form here, while the server's origin is stored as
    // given; the comparisons are plain string equality, so it must already have that form.
    if (std::optional<std::string> origin = rpc::originOf(other)) others_.push_back(*origin);
  }
}

bool NavigationPolicy::isServers(std::string_view address) const {
  const std::optional<std::string> origin = rpc::originOf(address);
  return origin && !server_.empty() && *origin == server_;
}

bool NavigationPolicy::mayShow(std::string_view address) const {
  // The scheme is checked first, so an unrestricted policy still shows nothing but http(s) as a
  // top document.
  if (!isWeb(schemeOf(address))) return false;
  const std::optional<std::string> origin = rpc::originOf(address);
  if (!origin) return false;
  if (!restricted_) return true;
  if (!server_.empty() && *origin == server_) return true;
  return std::find(others_.begin(), others_.end(), *origin) != others_.end();
}

NavigationDecision NavigationPolicy::decide(const NavigationRequest& request) const {
  const std::string scheme = schemeOf(request.address);
  // (A server's redirect to a file is the server's doing: refused below, with its line.)
  if (scheme == "file" && !request.redirect) return {NavigationAction::refuse, "Datei", false};
  // New windows and frames are settled inside the switch; only top documents go on below it.
  switch (request.target) {
    case NavigationTarget::newWindow:
      // The program makes its windows itself; a page never does.
      return elsewhere(request, scheme, "neues Fenster");
    case NavigationTarget::frame:
      if (isWeb(scheme) || isInPage(request.address, scheme)) return kLoad;
      return elsewhere(request, scheme, "Schema im Rahmen nicht erlaubt");
    case NavigationTarget::topDocument:
      break;
  }
  // The user gesture is not looked at for a top document's redirect: a click that ends at a
  // foreign origin by redirect is refused, not sent to the browser.
  if (request.redirect) {
    // A page the window already went to answered with a redirect: a downgrade to plain http is
    // never followed; the server's own answer is (it decided), another origin's only to the
    // window's origins.
    if (schemeOf(request.redirectedBy) == "https" && scheme == "http") {
      return {NavigationAction::refuseInsecure, "Umleitung auf http"};
    }
    // The downgrade was ruled out before this, so a step from https to http is refused even
    // between two allowed origins, or when the server itself answered.
    if (!isWeb(scheme)) return {NavigationAction::refuse, "Umleitung auf ein anderes Schema"};
    if (isServers(request.redirectedBy) || mayShow(request.address)) return kLoad;
    return {NavigationAction::refuse, "Umleitung auf einen anderen Ursprung"};
  }
  if (mayShow(request.address)) return kLoad;
  // Both calls hand a click on in the same way; they differ only in the reason logged when it is
  // refused.
  if (isWeb(scheme)) return elsewhere(request, scheme, "anderer Ursprung");
  return elsewhere(request, scheme, "Schema nicht erlaubt");
}

void allowOtherOrigins(std::vector<std::string> origins) {
  const std::lock_guard lock(othersMutex());
  othersList() = std::move(origins);
}

std::vector<std::string> otherOrigins() {
  const std::lock_guard lock(othersMutex());
  // The copy is made while the lock is still held, so the caller gets a list that a later
  // allowOtherOrigins() cannot change.
  return othersList();
}

std::string loggedAddress(std::string_view address) {
  const std::string scheme = schemeOf(address);
  if (!isWeb(scheme)) return scheme.empty() ? std::string("?") : scheme + ":";
  return std::string(address.substr(0, address.find_first_of("?#")));
}

std::string refusedNavigationLogLine(std::string_view address, const char* reason) {
  return core::format("Navigation abgelehnt (%s): %q", reason, loggedAddress(address));
}

std::string handedToSystemLogLine(std::string_view address) {
  return core::format("An das System übergeben: %q", loggedAddress(address));
}

std::string loadFailedLogLine(std::string_view address, std::string_view error) {
  return core::format("Laden fehlgeschlagen: %q: %s", loggedAddress(address), error);
}

std::string certificateRefusedLogLine(std::string_view address, std::string_view error) {
  return core::format("Zertifikat abgelehnt: %q: %s", loggedAddress(address), error);
}

const char* failureText(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::certificate:
      return kCertificateText;
    case LoadFailure::insecureRedirect:
      return kInsecureRedirectText;
    case LoadFailure::unreachable:
      break;
  }
  return kLoadFailedText;
}

std::chrono::seconds loadRetryPause(int attempt) {
  // Both ends are cut off before the shift, which therefore sees 0 to 4 only: 2 << 0 is 2, 2 << 4
  // is 32. A negative or large shift would be undefined.
  if (attempt < 0) attempt = 0;
  if (attempt >= 5) return std::chrono::seconds(60);
  return std::chrono::seconds(2 << attempt);
}

std::string foreignPageTitle(std::string_view address, std::string_view pageTitle) {
  std::string shown = std::string(address.substr(0, address.find_first_of("/?#", 8)));
  if (const std::optional<std::string> origin = rpc::originOf(address)) {
    shown = *origin;
    const bool defaultPort = (shown.starts_with("https:") && shown.ends_with(":443")) ||
                             (shown.starts_with("http:") && shown.ends_with(":80"));
    if (defaultPort) shown.erase(shown.rfind(':'));
  }
  if (pageTitle.empty()) return shown;
  return shown + " \xE2\x80\x93 " + std::string(pageTitle);
}

std::string webErrorStatusName(int status) {
  // The status is the index, so the order must not change; the case numbers in webErrorFailure()
  // count the same way, with OPERATION_CANCELED at 14.
  static constexpr const char* kNames[] = {"UNKNOWN",
                                           "CERTIFICATE_COMMON_NAME_IS_INCORRECT",
                                           "CERTIFICATE_EXPIRED",
                                           "CLIENT_CERTIFICATE_CONTAINS_ERRORS",
                                           "CERTIFICATE_REVOKED",
                                           "CERTIFICATE_IS_INVALID",
                                           "SERVER_UNREACHABLE",
                                           "TIMEOUT",
                                           "ERROR_HTTP_INVALID_SERVER_RESPONSE",
                                           "CONNECTION_ABORTED",
                                           "CONNECTION_RESET",
                                           "DISCONNECTED",
                                           "CANNOT_CONNECT",
                                           "HOST_NAME_NOT_RESOLVED",
                                           "OPERATION_CANCELED",
                                           "REDIRECT_FAILED",
                                           "UNEXPECTED_ERROR",
                                           "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED",
                                           "VALID_PROXY_AUTHENTICATION_REQUIRED"};
  if (status < 0 || static_cast<std::size_t>(status) >= std::size(kNames)) return "UNKNOWN";
  return kNames[status];
}

std::optional<LoadFailure> webErrorFailure(int status) {
  switch (status) {
    case 1:  // CERTIFICATE_COMMON_NAME_IS_INCORRECT
    case 2:  // CERTIFICATE_EXPIRED
    case 3:  // CLIENT_CERTIFICATE_CONTAINS_ERRORS
    case 4:  // CERTIFICATE_REVOKED
    case 5:  // CERTIFICATE_IS_INVALID
      return LoadFailure::certificate;
    case 14:  // OPERATION_CANCELED: a refused navigation or a newer one took its place
      return std::nullopt;
    default:
      // Status 0 and numbers without a name land here too, so they count as failures that
      // retriedByItself() tries again.
      return LoadFailure::unreachable;
  }
}

}  // namespace browserview
