#pragma once
// Linux: the state of one browser view over GTK 4 and WebKitGTK, shared by the host's files in
// this folder. The view and its display-thread calls are in webkitgtk_view_linux.cpp, its window
// in webkitgtk_window_linux.cpp, the page calls and the top document's trust in
// webkitgtk_page_calls_linux.cpp (the bridge's script world itself in webkitgtk_bridge_linux.h),
// a crashed or hanging page in webkitgtk_recovery_linux.cpp (its rules in ../crash_recovery.h),
// and the system-key capture's hook-up in webkitgtk_keys_linux.cpp. The portable view is
// ../browser_view.h.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "browserview/browser_view.h"
#include "browserview/crash_recovery.h"
#include "browserview/document_view.h"
#include "browserview/owner_thread.h"
#include "browserview/page_requests.h"
#include "browserview/rpc.h"
#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"
#include "browserview/webkitgtk/webkitgtk_navigation_linux.h"
#include "core/glib_owned_linux.h"
#include "tasks/task_loop.h"

namespace browserview::webkitgtk {

// What the owner thread and the display thread share. The widgets are touched on the display
// thread only; the task loop and the dispatcher belong to the owner thread.
struct ViewState : std::enable_shared_from_this<ViewState> {
  OwnerThread owner;  // the thread that made the view
  tasks::TaskLoop loop;
  rpc::Dispatcher dispatcher;
  bool autoFocus = true;
  bool centered = false;
  bool shown = false;                   // display thread only
  bool shownByNavigate = false;         // run() leaves the window hidden
  std::atomic<NativeWindow> handle{0};  // written on the display thread once realised
  bool refusalLogged = false;           // display thread: a refused message of this document
  unsigned earlyRefusals = 0;           // display thread: this document's calls refused at once
  DocumentTrust trust;                  // the top document's, from its origin in our world
  PageRequests requests;                // what its pages may ask (webkitgtk_requests_linux.cpp)
  RequestAnnouncements announcements;   // the server's top document's dialogs to come
  std::weak_ptr<BrowserView> view;      // set before the window is asked for anything
  int width = 0, height = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* webView = nullptr;
  // Ours until the window is destroyed, where its handlers are disconnected first.
  core::glib::OwnedObject<WebKitUserContentManager> content;
  // The page, and over it, while shown, the message about a crashed or hanging page (display
  // thread).
  GtkOverlay* overlay = nullptr;
  GtkWidget* message = nullptr;
  GtkWidget* waitButton = nullptr;
  GtkWidget* reloadButton = nullptr;
  CrashRecovery recovery;  // display thread
  // "Neu laden" ended a hanging process; the page loads once WebKit says it is gone.
  bool loadWhenEnded = false;  // display thread
  // The page's address when the message came up: WebKit forgets it once the process is gone.
  std::string messageAddress;  // display thread
  // Where its pages may go, and the message about a page that could not be loaded (display
  // thread; webkitgtk_navigation_linux.h).
  std::unique_ptr<NavigationState> navigation;
};

// The state of a view of this host; null for any other view (webkitgtk_view_linux.cpp).
std::shared_ptr<ViewState> viewStateOf(BrowserView& view);

// ---- The view's window (webkitgtk_window_linux.cpp) ----

// Builds the window around a new web view (display thread); shown later by show().
void buildWindow(const std::shared_ptr<ViewState>& state, const ViewOptions& options);
// The window's handle, realising the window if it is not yet (display thread).
NativeWindow windowHandle(ViewState& state);
// Shows the window once, the first time it is asked (display thread).
void show(const std::shared_ptr<ViewState>& state);

// ---- Page calls and the top document (webkitgtk_page_calls_linux.cpp) ----

// The bridge's message handler (webkit_bridge::MessageReceived); `data` is the ViewState.
void onWorldMessage(std::optional<webkit_bridge::WorldMessage> message,
                    webkit_bridge::MessageReply reply, gpointer data);
// The web view's "load-changed": a committed load is a new top document.
void onLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer data);
// The top document went (its process ended, the window closed): it is trusted no more.
void documentGone(ViewState& state);

// ---- A crashed or hanging page (webkitgtk_recovery_linux.cpp) ----

// The message over the page, hidden until needed; built with the window.
void buildMessage(ViewState& state);
bool messageShown(const ViewState& state);
// Takes the message away and gives the page the focus back.
void showPage(ViewState& state);
void onWebProcessTerminated(WebKitWebView* webView, WebKitWebProcessTerminationReason reason,
                            gpointer data);
void onResponsiveChanged(WebKitWebView* webView, GParamSpec* property, gpointer data);

// ---- What a page asks (webkitgtk_requests_linux.cpp, webkitgtk_downloads_linux.cpp) ----

// Decides the view's permission, fullscreen, password, dialog and print requests; without
// `debug` the toolkit's inspector stays shut. After the window is built.
void attachRequests(ViewState& state, bool debug);
// Decides the downloads of a network session's views (once per session).
void watchDownloads(WebKitNetworkSession* session);
// Makes the engine's data folder the user's alone (0700), creating it if need be; an error is
// logged and the folder used as it is.
void secureDataFolder(const std::string& folder);

// ---- The system-key capture (webkitgtk_keys_linux.cpp) ----

// Puts the capture's hook into the view's window (system_keys_linux.h) and follows the
// window's real keyboard focus for foregroundWindow().
void attachKeys(ViewState& state);
// The window is going: it is in front no more.
void forgetFocus(const ViewState& state);

}  // namespace browserview::webkitgtk
