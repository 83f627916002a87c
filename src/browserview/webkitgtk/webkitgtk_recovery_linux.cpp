// Linux: what a WebKitGTK view does when its page's process crashes or stops responding: a
// message over the page with "Neu laden" (and "Warten" for a hanging page). When a crashed page
// comes back by itself is decided by CrashRecovery (../crash_recovery.h); the Windows host's
// counterpart is ../webview2/webview2_recovery_win.cpp. The state is in webkitgtk_view_linux.h.

#include <string>
#include <utility>

#include "browserview/crash_recovery.h"
#include "browserview/webkitgtk/webkitgtk_view_linux.h"
#include "core/log.h"

namespace browserview::webkitgtk {

bool messageShown(const ViewState& state) {
  return state.message != nullptr && gtk_widget_get_visible(state.message);
}

namespace {

// The message over the page: after a crash with "Neu laden" alone, for a page that does not
// respond with "Warten" too. It is made of the window's own widgets with a background of their
// own, so it shows whatever state the page's process is in. The page stays mapped beneath it:
// hiding the web view makes WebKit stop timing its process and call it responsive at once, which
// would take the message away while the process is still stuck.
void showMessage(ViewState& state, bool hanging, std::string address) {
  if (state.message == nullptr) return;
  state.messageAddress = std::move(address);
  gtk_widget_set_visible(state.waitButton, hanging);
  gtk_widget_set_visible(state.message, TRUE);
  gtk_widget_grab_focus(state.reloadButton);
}

}  // namespace

void showPage(ViewState& state) {
  if (state.message == nullptr) return;
  gtk_widget_set_visible(state.message, FALSE);
  if (state.autoFocus) gtk_widget_grab_focus(GTK_WIDGET(state.webView));
}

namespace {

std::string currentAddress(ViewState& state) {
  const gchar* uri = state.webView != nullptr ? webkit_web_view_get_uri(state.webView) : nullptr;
  return uri != nullptr ? std::string(uri) : std::string();
}

}  // namespace

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (state->webView == nullptr) return;
  documentGone(*state);  // the page went with its process
  // Ended by ourselves: "Neu laden" on a hanging page.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    if (!state->loadWhenEnded) return;
    state->loadWhenEnded = false;
    if (!state->messageAddress.empty())
      webkit_web_view_load_uri(state->webView, state->messageAddress.c_str());
    return;
  }
  const std::string address = currentAddress(*state);
  if (!address.empty() && state->recovery.processEnded() == CrashAction::reload) {
    core::writeLog(crashReloadLogLine(address));
    showPage(*state);
    webkit_web_view_load_uri(state->webView, address.c_str());
    return;
  }
  const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                         ? "Webprozess hat seine Speichergrenze überschritten"
                         : "Webprozess abgestürzt";
  core::writeLog(crashAgainLogLine(what, address));
  showMessage(*state, false, address);
}

void onResponsiveChanged(WebKitWebView* webView, GParamSpec*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (webkit_web_view_get_is_web_process_responsive(webView)) {
    // The page came back by itself; a crash message stays.
    if (messageShown(*state) && gtk_widget_get_visible(state->waitButton)) {
      core::logf("Webprozess antwortet wieder: %q", state->messageAddress);
      showPage(*state);
    }
    return;
  }
  if (!messageShown(*state)) {
    const std::string address = currentAddress(*state);
    core::writeLog(hangLogLine(address));
    showMessage(*state, true, address);
  }
}

namespace {

void onWaitClicked(GtkButton*, gpointer data) { showPage(*static_cast<ViewState*>(data)); }

void onReloadClicked(GtkButton*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (state->webView == nullptr) return;
  const bool hanging = gtk_widget_get_visible(state->waitButton);
  state->recovery.reloadedByHand();
  showPage(*state);
  if (hanging) {
    // A hanging process would not take the load: it is ended first, and ending it is not
    // immediate, so the load waits for WebKit to say the process is gone.
    state->loadWhenEnded = true;
    webkit_web_view_terminate_web_process(state->webView);
    return;
  }
  if (!state->messageAddress.empty())
    webkit_web_view_load_uri(state->webView, state->messageAddress.c_str());
}

}  // namespace

// The message's widgets over the page, hidden until needed. They cover the whole page, with the
// window's background, and take the clicks and keys meant for it.
void buildMessage(ViewState& state) {
  GtkWidget* cover = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(cover, "background");
  gtk_widget_set_halign(cover, GTK_ALIGN_FILL);
  gtk_widget_set_valign(cover, GTK_ALIGN_FILL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_hexpand(box, TRUE);
  gtk_widget_set_vexpand(box, TRUE);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(cover), box);
  gtk_box_append(GTK_BOX(box), gtk_label_new(kCrashedText));
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  state.waitButton = gtk_button_new_with_label(kWaitLabel);
  state.reloadButton = gtk_button_new_with_label(kReloadLabel);
  g_signal_connect(state.waitButton, "clicked", G_CALLBACK(onWaitClicked), &state);
  g_signal_connect(state.reloadButton, "clicked", G_CALLBACK(onReloadClicked), &state);
  gtk_box_append(GTK_BOX(buttons), state.waitButton);
  gtk_box_append(GTK_BOX(buttons), state.reloadButton);
  gtk_box_append(GTK_BOX(box), buttons);
  state.message = cover;
  gtk_widget_set_visible(cover, FALSE);
  gtk_overlay_add_overlay(state.overlay, cover);
}

}  // namespace browserview::webkitgtk
