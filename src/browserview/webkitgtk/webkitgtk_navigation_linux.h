#pragma once
// Linux: where a WebKitGTK view's pages may go. WebKit's decide-policy (navigations, new windows,
// main-frame responses), its load-changed and load-failed signals and load-failed-with-tls-errors
// ask the portable table (../navigation_policy.h); refused addresses a click meant for the system
// go to the desktop's default handler (GIO); a failed load shows the window's own message with
// "Neu laden" and loads again by itself. The state of the view is webkitgtk_view_linux.h.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "browserview/navigation_policy.h"

namespace browserview::webkitgtk {

struct ViewState;

// Display thread only.
struct NavigationState {
  NavigationPolicy policy;
  // Navigations WebKit asked about, newest first, with whether the technician made them: WebKit
  // does not say whether a navigation is the window's or a frame's, so a main-frame load is
  // judged when it starts (load-changed), with the gesture of its navigation.
  std::deque<std::pair<std::string, bool>> gestures;
  // The window's load under way: its address, the one that redirected to it, and whether it
  // may go on.
  std::string provisional;
  std::string redirectedBy;
  bool redirected = false;
  bool provisionalAllowed = true;
  // The last refusal's load was stopped by us: its "cancelled" is no failure to show.
  bool stoppedByUs = false;
  // The last line logged of a refusal, once per document.
  bool refusalLogged = false;
  // The title the program gave the window, shown while the server's page is.
  std::string programTitle;
  // The message in place of a page that could not be loaded.
  GtkWidget* message = nullptr;
  GtkWidget* text = nullptr;
  GtkWidget* address = nullptr;
  GtkWidget* retryNote = nullptr;
  GtkWidget* reloadButton = nullptr;
  std::string failedAddress;
  int attempt = 0;
  guint retryTimer = 0;
  // The program itself loads the blank page a view held in reserve starts on: that one load is
  // the host's, not a page's, and may show it.
  bool hostLoadsBlank = false;
};

// Connects the view's signals and builds the message (hidden) over the page; with the window.
void attachNavigation(ViewState& state, const std::string& title);
// The window goes: no more retries.
void detachNavigation(ViewState& state);
// The server's origin is known: from now on the table decides with it and config.json's others.
void restrictNavigation(ViewState& state, const std::string& serverOrigin);
// The program sets the window's title (shown at once unless a page of another origin is shown).
void programTitleChanged(ViewState& state, const std::string& title);
// The program loads an address itself: a message shown goes.
void programNavigates(ViewState& state);
// The program loads about:blank itself, next (a view held in reserve): that load is let through.
void programLoadsBlank(ViewState& state);

}  // namespace browserview::webkitgtk
