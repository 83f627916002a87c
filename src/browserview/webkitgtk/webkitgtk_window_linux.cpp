// Linux: the GTK window of a WebKitGTK view: the process's name and the windows' icon, one
// network session per data folder, the window built around the web view with its signals, its
// handle, placement and showing. Display thread only. The view's calls are in
// webkitgtk_view_linux.cpp, the state in webkitgtk_view_linux.h.

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "browserview/browser_view.h"
#include "browserview/crash_recovery.h"
#include "browserview/document_view.h"
#include "browserview/title.h"
#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"
#include "browserview/webkitgtk/webkitgtk_view_linux.h"
#include "core/ascii.h"
#include "core/file.h"
#include "core/glib_owned_linux.h"
#include "core/log.h"
#include "core/path.h"
#include "display/display_thread_linux.h"
#include "tasks/task_loop.h"

namespace browserview::webkitgtk {
namespace {

// The name the window system groups our windows under; the .desktop entry and the icon use it.
constexpr char kProgramName[] = "vesktech";

std::string programFolder() {
  const core::Result<std::string> file = core::programPath();
  if (!file) return std::string();
  return file->substr(0, file->rfind('/'));
}

// Once per process, on the display thread, before the first window.
void prepareProcess() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  g_set_prgname(kProgramName);
  g_set_application_name("Vesk Viruve Techniker");
}

// Loading the icon theme takes a while; it is done once the window shows and its page loads, so
// it does not hold up the start of the browser's processes.
void setWindowIcon(GtkWindow* window) {
  static bool searchPathSet = false;
  if (!searchPathSet) {
    searchPathSet = true;
    // The icon lies beside the program in the build tree and under share/ once installed.
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    const std::string folder = programFolder();
    if (!folder.empty()) {
      gtk_icon_theme_add_search_path(theme, (folder + "/icons").c_str());
      gtk_icon_theme_add_search_path(theme, (folder + "/../share/icons").c_str());
      gtk_icon_theme_add_search_path(theme, (folder + "/../share/pixmaps").c_str());
    }
  }
  gtk_window_set_icon_name(window, kProgramName);
}

// One network session per data folder, for the whole process: every window on the same folder
// shares cookies, storage and cache.
WebKitNetworkSession* networkSession(const std::string& dataFolder) {
  static std::map<std::string, WebKitNetworkSession*> sessions;
  if (dataFolder.empty()) {
    WebKitNetworkSession* shared = webkit_network_session_get_default();
    static bool watched = false;
    if (!watched) watchDownloads(shared);
    watched = true;
    return shared;
  }
  auto found = sessions.find(dataFolder);
  if (found != sessions.end()) return found->second;
  secureDataFolder(dataFolder);
  const std::string cache = core::joinPath({dataFolder, "cache"}, '/');
  WebKitNetworkSession* session = webkit_network_session_new(dataFolder.c_str(), cache.c_str());
  watchDownloads(session);
  // Without a storage file cookies would live only as long as the process.
  const std::string cookies = core::joinPath({dataFolder, "cookies.sqlite"}, '/');
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  sessions.emplace(dataFolder, session);
  return session;
}

gboolean suppressContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

void onActiveChanged(GtkWindow* window, GParamSpec*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (state->autoFocus && state->webView != nullptr && !messageShown(*state) &&
      gtk_window_is_active(window)) {
    gtk_widget_grab_focus(GTK_WIDGET(state->webView));
  }
}

// GTK 4 has no call to place a window; on X11 the window system still takes a position.
void onMapped(GtkWidget* widget, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!state->centered) return;
  state->centered = false;  // only the first time the window is shown
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_SURFACE(surface)) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int x = area.x + (area.width - state->width) / 2;
  const int y = area.y + (area.height - state->height) / 2;
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
              x > area.x ? x : area.x, y > area.y ? y : area.y);
}

void onDestroyed(GtkWidget*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  forgetFocus(*state);
  detachNavigation(*state);
  state->trust.documentEnded();
  if (state->content) {
    g_signal_handlers_disconnect_by_data(state->content.get(), state);
    state->content.reset();
  }
  state->window = nullptr;
  state->webView = nullptr;
  state->overlay = nullptr;
  state->message = state->waitButton = state->reloadButton = nullptr;
  state->loop.close();
}

void releaseCore(gpointer data) { delete static_cast<std::shared_ptr<ViewState>*>(data); }

gboolean setIconWhenIdle(gpointer data) {
  const auto& state = *static_cast<std::shared_ptr<ViewState>*>(data);
  if (state->window != nullptr) setWindowIcon(state->window);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Builds the window on the display thread. The window keeps the state alive until it is
// finalised, so no GTK callback sees a freed state.
void buildWindow(const std::shared_ptr<ViewState>& state, const ViewOptions& options) {
  prepareProcess();
  ViewState* raw = state.get();

  core::glib::OwnedObject<WebKitUserContentManager> content =
      core::glib::adopt(webkit_user_content_manager_new());
  webkit_bridge::installBridge(content.get(), onWorldMessage, raw);

  const core::glib::OwnedObject<WebKitSettings> settings = core::glib::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), options.debug);

  GtkWidget* webView = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", networkSession(options.dataFolder),
                   "user-content-manager", content.get(), "settings", settings.get(), nullptr));
  raw->content = std::move(content);  // our reference: the handler is disconnected before it goes
  raw->webView = WEBKIT_WEB_VIEW(webView);
  g_object_set_data(G_OBJECT(webView), "vesk-state", raw);  // for its downloads
  if (!options.debug)
    g_signal_connect(webView, "context-menu", G_CALLBACK(suppressContextMenu), nullptr);
  g_signal_connect(webView, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), raw);
  g_signal_connect(webView, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveChanged),
                   raw);
  g_signal_connect(webView, "load-changed", G_CALLBACK(onLoadChanged), raw);

  GtkWidget* window = gtk_window_new();
  raw->window = GTK_WINDOW(window);
  g_object_set_data_full(G_OBJECT(window), "vesk-view", new std::shared_ptr<ViewState>(state),
                         releaseCore);
  gtk_window_set_title(GTK_WINDOW(window), windowTitle(options.title).c_str());
  if (options.width > 0 && options.height > 0) {
    gtk_window_set_default_size(GTK_WINDOW(window), raw->width, raw->height);
  }
  raw->overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_overlay_set_child(raw->overlay, webView);
  buildMessage(*raw);
  attachNavigation(*raw, windowTitle(options.title));
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(raw->overlay));
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), raw);
  g_signal_connect(window, "map", G_CALLBACK(onMapped), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroyed), raw);
  // System keys for the key capture, and the window in front.
  attachKeys(*raw);
  attachRequests(*raw, options.debug);
  // Shown by the first navigation (or run): the page's load then starts before GTK sets up
  // drawing and draws the first frame, which takes a while with a software renderer.
}

// The window's handle, realising the window if it is not yet (display thread). Once known it
// stays: GTK keeps the surface until the window is destroyed.
NativeWindow windowHandle(ViewState& state) {
  if (NativeWindow known = state.handle.load(); known != 0) return known;
  if (state.window == nullptr) return 0;
  gtk_widget_realize(GTK_WIDGET(state.window));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(state.window));
  NativeWindow handle = reinterpret_cast<NativeWindow>(state.window);
  if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) {
    handle = static_cast<NativeWindow>(gdk_x11_surface_get_xid(surface));
  }
  state.handle.store(handle);
  return handle;
}

void show(const std::shared_ptr<ViewState>& state) {
  if (state->shown || state->window == nullptr) return;
  state->shown = true;
  gtk_window_present(state->window);
  windowHandle(*state);
  // At low priority: after the first frame and the page's first messages.
  g_idle_add_full(G_PRIORITY_LOW, setIconWhenIdle, new std::shared_ptr<ViewState>(state),
                  releaseCore);
}

}  // namespace browserview::webkitgtk
