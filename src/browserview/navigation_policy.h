#pragma once
// Where a window may go: every navigation, new window, other scheme, certificate error and failed
// load the engine would otherwise decide itself. Portable; both hosts ask it: the Linux host in
// webkitgtk/webkitgtk_navigation_linux.cpp (WebKit's decide-policy, load-failed,
// load-failed-with-tls-errors), the Windows host in webview2/webview2_navigation_win.cpp
// (NavigationStarting, NewWindowRequested, ServerCertificateErrorDetected,
// LaunchingExternalUriScheme, NavigationCompleted).
//
// The rule: the top document of every window is the server's (or of an origin the operator
// listed); a click of the technician's on another http(s) address goes to the system's browser,
// mailto: and tel: to the system's handler; everything else is refused. Frames may show any
// http(s) page and what a page makes inside itself (blob:, data:, about:blank, about:srcdoc).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace browserview {

// Where a navigation would show its document.
enum class NavigationTarget {
  topDocument,  // the window's own document (links, location=, forms, _top, _self, reloads)
  frame,        // a frame inside the document
  newWindow,    // window.open, target=_blank: a window the program did not make
};

struct NavigationRequest {
  std::string_view address;
  NavigationTarget target = NavigationTarget::topDocument;
  // The technician's own click or key (WebKit's user gesture, WebView2's IsUserInitiated), not
  // a script, a timer or a meta refresh.
  bool userGesture = false;
  // A redirect answered by the server of `redirectedBy`, the address asked for before (empty when
  // the host does not know it).
  bool redirect = false;
  std::string_view redirectedBy;
};

enum class NavigationAction {
  load,            // the engine goes on
  openInBrowser,   // not here: the http(s) address goes to the system's browser
  openWithSystem,  // not here: mailto: or tel: goes to the system's handler
  refuse,          // not at all (one log line per document)
  refuseInsecure,  // a redirect from https to plain http: refused with the error message
};

struct NavigationDecision {
  NavigationAction action = NavigationAction::refuse;
  // Why, for the log line of a refusal (German, like every text of the program).
  const char* reason = "";
  // A refusal worth a log line. A file: address is no page's own way (both engines refuse a
  // page's navigation to a file before they ask): it is a file the technician dropped onto a page
  // that did not take the drop, which the engine would open as a document of its own. Refusing
  // it does nothing, and nothing went wrong.
  bool logged = true;
};

class NavigationPolicy {
 public:
  // Until an origin is given, every http(s) top document may be shown (a view nobody restricted).
  NavigationPolicy() = default;

  // The server's origin (rpc::originOf form) and the other origins whose pages may be shown in
  // the program's windows (any form originOf takes; invalid ones are left out).
  void restrictToOrigins(std::string serverOrigin, const std::vector<std::string>& others);

  NavigationDecision decide(const NavigationRequest& request) const;

  // The origin may be shown as a window's top document.
  bool mayShow(std::string_view address) const;
  // The address is of the server's own origin.
  bool isServers(std::string_view address) const;
  // An origin was given: pages of other origins are shown as such.
  bool restricted() const { return restricted_; }

 private:
  bool restricted_ = false;
  std::string server_;
  std::vector<std::string> others_;
};

// The lower-cased scheme of an address ("https", "mailto"), empty when it has none.
std::string schemeOf(std::string_view address);

// The origins the operator listed in config.json, for every window made after this call. Any
// thread; set once at start, before the first window.
void allowOtherOrigins(std::vector<std::string> origins);
std::vector<std::string> otherOrigins();

// What a log line shows of an address: an http(s) address without its query and fragment (they
// may carry a page's secrets), of any other scheme the scheme alone.
std::string loggedAddress(std::string_view address);

// The log lines.
std::string refusedNavigationLogLine(std::string_view address, const char* reason);
std::string handedToSystemLogLine(std::string_view address);
std::string loadFailedLogLine(std::string_view address, std::string_view error);
std::string certificateRefusedLogLine(std::string_view address, std::string_view error);

// ---- The window's own message in place of a page that could not be shown ----

enum class LoadFailure {
  unreachable,      // no answer, DNS, time-out, connection lost: tried again by itself
  certificate,      // the server's certificate was refused
  insecureRedirect  // the server redirected to plain http
};

inline constexpr char kLoadFailedText[] = "Die Seite konnte nicht geladen werden.";
inline constexpr char kCertificateText[] =
    "Die Verbindung ist nicht sicher: das Zertifikat des Servers wurde abgelehnt.";
inline constexpr char kInsecureRedirectText[] =
    "Die Seite wurde auf eine unverschlüsselte Adresse umgeleitet; das ist nicht erlaubt.";
inline constexpr char kRetryText[] = "Sobald der Server antwortet, wird die Seite neu geladen.";

// The message's first line for a failure.
const char* failureText(LoadFailure failure);

// Only a server that did not answer may answer later; a refused certificate or redirect stays
// refused until the technician asks again.
inline bool retriedByItself(LoadFailure failure) { return failure == LoadFailure::unreachable; }

// The pause before automatic attempt `attempt` (0: the first) to load a page that failed:
// 2, 4, 8, 16, 32 s, then 60 s for every further one.
std::chrono::seconds loadRetryPause(int attempt);

// The window's title while its top document is of another origin than the server's: that
// origin (without a default port) before the page's own title, so the technician sees where
// they type.
std::string foreignPageTitle(std::string_view address, std::string_view pageTitle);

// ---- Windows: what the runtime's COREWEBVIEW2_WEB_ERROR_STATUS says ----

// The status's name for the log ("CERTIFICATE_EXPIRED"); "UNKNOWN" for one not known here.
std::string webErrorStatusName(int status);
// The failure a status stands for, or nullopt for one that is no failure to show (an operation
// the page or the program cancelled, a navigation the program refused itself).
std::optional<LoadFailure> webErrorFailure(int status);

}  // namespace browserview
