// Linux: a WebKitGTK view's navigations, new windows, other schemes, drops, certificate errors and
// failed loads, decided by the portable table (../navigation_policy.h). Display thread only. The
// view's state is webkitgtk_view_linux.h.
//
// WebKit asks decide-policy for every navigation of the window and of its frames alike, without
// saying which: there a navigation is refused only for what no frame may show either (file:,
// view-source:, other schemes); whether an http(s) address may become the window's document is
// decided when its main-frame load starts or is redirected (load-changed), and a refused one is
// stopped then, before it commits; a main-frame response of a refused load is ignored as well.

#include "browserview/webkitgtk/webkitgtk_navigation_linux.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <utility>

#include "browserview/crash_recovery.h"
#include "browserview/navigation_policy.h"
#include "browserview/title.h"
#include "browserview/webkitgtk/webkitgtk_view_linux.h"
#include "core/glib_owned_linux.h"
#include "core/log.h"

namespace browserview::webkitgtk {
namespace {

constexpr std::size_t kGesturesKept = 16;

NavigationState& nav(ViewState& state) { return *state.navigation; }

constexpr char kHostBlank[] = "about:blank";

std::string text(const gchar* value) {
  return value != nullptr ? std::string(value) : std::string();
}

void logRefusal(ViewState& state, const std::string& address, const char* reason) {
  NavigationState& n = nav(state);
  if (n.refusalLogged) return;
  n.refusalLogged = true;
  core::writeLog(refusedNavigationLogLine(address, reason));
}

// The desktop's default handler for the address (the browser, the mail program, ...).
void launchDefaultHandler(ViewState& state, const std::string& address) {
  core::writeLog(handedToSystemLogLine(address));
  const core::glib::OwnedObject<GdkAppLaunchContext> context(
      state.window != nullptr
          ? gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(state.window)))
          : nullptr);
  auto* logged = new std::string(loggedAddress(address));
  g_app_info_launch_default_for_uri_async(
      address.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> shown(static_cast<std::string*>(data));
        core::glib::OwnedError error;
        if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
          core::logf("Kein Programm für %q gestartet: %s", *shown,
                     error ? error.get()->message : "");
        }
      },
      logged);
}

// Carries out a decision that keeps the address out of this window.
void actOnRefusal(ViewState& state, const std::string& address, const NavigationDecision& d) {
  switch (d.action) {
    case NavigationAction::openInBrowser:
    case NavigationAction::openWithSystem:
      launchDefaultHandler(state, address);
      return;
    case NavigationAction::refuse:
    case NavigationAction::refuseInsecure:
      logRefusal(state, address, d.reason);
      return;
    case NavigationAction::load:
      return;
  }
}

bool gestureOf(NavigationState& n, const std::string& address) {
  for (const auto& [known, gesture] : n.gestures) {
    if (known == address) return gesture;
  }
  return false;
}

// ---- The message in place of a page ----

void stopRetry(NavigationState& n) {
  if (n.retryTimer != 0) g_source_remove(n.retryTimer);
  n.retryTimer = 0;
}

void loadAgain(ViewState& state) {
  NavigationState& n = nav(state);
  if (state.webView == nullptr || n.failedAddress.empty()) return;
  webkit_web_view_load_uri(state.webView, n.failedAddress.c_str());
}

gboolean retryNow(gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  nav(*state).retryTimer = 0;
  loadAgain(*state);
  return G_SOURCE_REMOVE;
}

void hideFailure(ViewState& state) {
  NavigationState& n = nav(state);
  stopRetry(n);
  if (n.message == nullptr || !gtk_widget_get_visible(n.message)) return;
  gtk_widget_set_visible(n.message, FALSE);
  if (state.autoFocus && state.webView != nullptr) gtk_widget_grab_focus(GTK_WIDGET(state.webView));
}

// The window's own message: what failed, the address, "Neu laden"; nothing of the page is
// trusted meanwhile. A server that did not answer is asked again after a growing pause.
void showFailure(ViewState& state, LoadFailure failure, const std::string& address) {
  NavigationState& n = nav(state);
  if (n.message == nullptr) return;
  documentGone(state);
  stopRetry(n);
  if (n.failedAddress != address) n.attempt = 0;
  n.failedAddress = address;
  gtk_label_set_text(GTK_LABEL(n.text), failureText(failure));
  gtk_label_set_text(GTK_LABEL(n.address), address.c_str());
  const bool retried = retriedByItself(failure);
  gtk_widget_set_visible(n.retryNote, retried);
  if (retried) {
    const auto pause = loadRetryPause(n.attempt++);
    n.retryTimer = g_timeout_add_seconds(static_cast<guint>(pause.count()), retryNow, &state);
  }
  gtk_widget_set_visible(n.message, TRUE);
  gtk_widget_grab_focus(n.reloadButton);
}

void onReloadClicked(GtkButton*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  stopRetry(nav(*state));
  loadAgain(*state);
}

void buildFailureMessage(ViewState& state) {
  NavigationState& n = nav(state);
  GtkWidget* cover = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(cover, "background");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_hexpand(box, TRUE);
  gtk_widget_set_vexpand(box, TRUE);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(cover), box);
  n.text = gtk_label_new("");
  n.address = gtk_label_new("");
  gtk_label_set_selectable(GTK_LABEL(n.address), TRUE);
  gtk_label_set_wrap(GTK_LABEL(n.address), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(n.address), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(n.address), 80);
  n.retryNote = gtk_label_new(kRetryText);
  n.reloadButton = gtk_button_new_with_label(kReloadLabel);
  gtk_widget_set_halign(n.reloadButton, GTK_ALIGN_CENTER);
  g_signal_connect(n.reloadButton, "clicked", G_CALLBACK(onReloadClicked), &state);
  gtk_box_append(GTK_BOX(box), n.text);
  gtk_box_append(GTK_BOX(box), n.address);
  gtk_box_append(GTK_BOX(box), n.retryNote);
  gtk_box_append(GTK_BOX(box), n.reloadButton);
  n.message = cover;
  gtk_widget_set_visible(cover, FALSE);
  gtk_overlay_add_overlay(state.overlay, cover);
}

// ---- Titles ----

void showTitle(ViewState& state) {
  if (state.window == nullptr || state.webView == nullptr) return;
  NavigationState& n = nav(state);
  const std::string address = text(webkit_web_view_get_uri(state.webView));
  std::string title = n.programTitle;
  if (!address.empty() && n.policy.restricted() && !n.policy.isServers(address) &&
      n.policy.mayShow(address)) {
    title = foreignPageTitle(address, text(webkit_web_view_get_title(state.webView)));
  }
  gtk_window_set_title(state.window, windowTitle(title).c_str());
}

void onTitleChanged(WebKitWebView*, GParamSpec*, gpointer data) {
  showTitle(*static_cast<ViewState*>(data));
}

// ---- WebKit's questions ----

// Whether the window may show `address` (a main-frame load that starts, is redirected or has its
// response); a refused load is stopped before it commits.
void judgeProvisional(ViewState& state, const std::string& address, bool redirect) {
  NavigationState& n = nav(state);
  n.redirectedBy = redirect ? n.provisional : std::string();
  n.redirected = redirect;
  n.provisional = address;
  if (n.hostLoadsBlank && !redirect && address == kHostBlank) {
    n.hostLoadsBlank = false;
    n.provisionalAllowed = true;
    return;
  }
  NavigationRequest request;
  request.address = address;
  request.target = NavigationTarget::topDocument;
  request.userGesture = !redirect && gestureOf(n, address);
  request.redirect = redirect;
  request.redirectedBy = n.redirectedBy;
  const NavigationDecision decision = n.policy.decide(request);
  n.provisionalAllowed = decision.action == NavigationAction::load;
  if (n.provisionalAllowed) return;
  actOnRefusal(state, address, decision);
  n.stoppedByUs = true;
  webkit_web_view_stop_loading(state.webView);
  if (decision.action == NavigationAction::refuseInsecure)
    showFailure(state, LoadFailure::insecureRedirect, n.redirectedBy);
}

void onMainFrameLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (state->webView == nullptr) return;
  NavigationState& n = nav(*state);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // WebKit tells the new load's address only from its first redirect or its commit on: until
      // then it is the navigation decided last (a frame's navigation in between would only
      // make the response's check below the one that counts).
      n.stoppedByUs = false;
      if (!n.gestures.empty()) judgeProvisional(*state, n.gestures.front().first, false);
      return;
    case WEBKIT_LOAD_REDIRECTED:
      judgeProvisional(*state, text(webkit_web_view_get_uri(state->webView)), true);
      return;
    case WEBKIT_LOAD_COMMITTED:
      n.refusalLogged = false;
      n.attempt = 0;
      hideFailure(*state);
      showTitle(*state);
      return;
    case WEBKIT_LOAD_FINISHED:
      return;
  }
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  NavigationState& n = nav(*state);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A refused main-frame load that got this far all the same never shows its document.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    // The window's document-to-be by its real address; a load judged at its redirect stands.
    const std::string address =
        text(webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response)));
    if (!(n.redirected && address == n.provisional) && address != n.provisional)
      judgeProvisional(*state, address, false);
    if (!n.provisionalAllowed) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;  // WebKit shows what it can show and downloads the rest (decided elsewhere)
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string address =
      text(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  NavigationRequest request;
  request.address = address;
  request.userGesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    request.target = NavigationTarget::newWindow;
  } else {
    // The window's or a frame's: refused here only what a frame may not show either.
    request.target = NavigationTarget::frame;
  }
  const NavigationDecision decided = n.policy.decide(request);
  if (decided.action == NavigationAction::load) {
    n.gestures.emplace_front(address, request.userGesture);
    if (n.gestures.size() > kGesturesKept) n.gestures.pop_back();
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // WebKit refuses a page's own way to file: before it asks; what asks is WebKit itself, making
  // a file dropped onto a page that did not take the drop the window's document. That drop is
  // the technician's, not a page's navigation: it does nothing and is no refusal to log.
  if (!decided.logged) return TRUE;
  actOnRefusal(*state, address, decided);
  return TRUE;
}

// WebKit makes no window of its own once NEW_WINDOW_ACTION is ignored; should it ask, there is
// none.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

std::string tlsProblems(GTlsCertificateFlags errors) {
  struct {
    GTlsCertificateFlags flag;
    const char* name;
  } const names[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unbekannte Zertifizierungsstelle"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "falscher Name"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "noch nicht gültig"},
      {G_TLS_CERTIFICATE_EXPIRED, "abgelaufen"},
      {G_TLS_CERTIFICATE_REVOKED, "widerrufen"},
      {G_TLS_CERTIFICATE_INSECURE, "unsicherer Algorithmus"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "ungültig"},
  };
  std::string shown;
  for (const auto& each : names) {
    if ((errors & each.flag) == 0) continue;
    if (!shown.empty()) shown += ", ";
    shown += each.name;
  }
  return shown.empty() ? std::string("ungültig") : shown;
}

gboolean onTlsError(WebKitWebView*, const gchar* failingUri, GTlsCertificate*,
                    GTlsCertificateFlags errors, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  const std::string address = text(failingUri);
  core::writeLog(certificateRefusedLogLine(address, tlsProblems(errors)));
  showFailure(*state, LoadFailure::certificate, address);
  return TRUE;
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const gchar* failingUri, GError* error,
                      gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  NavigationState& n = nav(*state);
  // Stopped by us, or by a newer navigation, or a load the table refused: the page stays.
  const bool cancelled =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (cancelled || n.stoppedByUs) return TRUE;
  // A download or a type WebKit cannot show is no failed page.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
    return FALSE;
  }
  const std::string address = text(failingUri);
  core::writeLog(loadFailedLogLine(address, error != nullptr ? error->message : ""));
  showFailure(*state, LoadFailure::unreachable, address);
  return TRUE;
}

}  // namespace

void attachNavigation(ViewState& state, const std::string& title) {
  state.navigation = std::make_unique<NavigationState>();
  state.navigation->programTitle = title;
  GObject* webView = G_OBJECT(state.webView);
  g_signal_connect(webView, "decide-policy", G_CALLBACK(onDecidePolicy), &state);
  g_signal_connect(webView, "create", G_CALLBACK(onCreate), &state);
  g_signal_connect(webView, "load-changed", G_CALLBACK(onMainFrameLoad), &state);
  g_signal_connect(webView, "load-failed", G_CALLBACK(onLoadFailed), &state);
  g_signal_connect(webView, "load-failed-with-tls-errors", G_CALLBACK(onTlsError), &state);
  g_signal_connect(webView, "notify::title", G_CALLBACK(onTitleChanged), &state);
  buildFailureMessage(state);
}

void detachNavigation(ViewState& state) {
  if (!state.navigation) return;
  stopRetry(*state.navigation);
  state.navigation->message = nullptr;
}

void restrictNavigation(ViewState& state, const std::string& serverOrigin) {
  if (state.navigation) state.navigation->policy.restrictToOrigins(serverOrigin, otherOrigins());
}

void programTitleChanged(ViewState& state, const std::string& title) {
  if (!state.navigation) return;
  state.navigation->programTitle = title;
  showTitle(state);
}

void programNavigates(ViewState& state) {
  if (state.navigation) hideFailure(state);
}

void programLoadsBlank(ViewState& state) {
  if (state.navigation) nav(state).hostLoadsBlank = true;
}

}  // namespace browserview::webkitgtk
