// Linux: the browser view over GTK 4 and WebKitGTK 6.0, and its display-thread calls. Its state
// and the host's other files are in webkitgtk_view_linux.h; the portable view is ../browser_view.h.
//
// Threads: every GTK and WebKit call runs on the display thread (display/display_thread_linux.h).
// The view's owner thread runs run() as a task loop; page calls are queued to it, and what it asks
// of the window (navigate, eval, title, scripts) is handed back to the display thread. So each
// window still has a thread of its own, and a long page call holds up only its own window.

#include "browserview/webkitgtk/webkitgtk_view_linux.h"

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
#include "browserview/owner_thread.h"
#include "browserview/rpc.h"
#include "browserview/title.h"
#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"
#include "browserview/webkitgtk/world_script_linux.h"
#include "core/ascii.h"
#include "core/file.h"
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
  if (dataFolder.empty()) return webkit_network_session_get_default();
  auto found = sessions.find(dataFolder);
  if (found != sessions.end()) return found->second;
  const std::string cache = core::joinPath({dataFolder, "cache"}, '/');
  WebKitNetworkSession* session = webkit_network_session_new(dataFolder.c_str(), cache.c_str());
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
  state->trust.documentEnded();
  if (state->content != nullptr) {
    g_signal_handlers_disconnect_by_data(state->content, state);
    g_object_unref(state->content);
  }
  state->window = nullptr;
  state->webView = nullptr;
  state->content = nullptr;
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

// Builds and shows the window on the display thread. The window keeps the state alive until it
// is finalised, so no GTK callback sees a freed state.
void buildWindow(const std::shared_ptr<ViewState>& state, const ViewOptions& options) {
  prepareProcess();
  ViewState* raw = state.get();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_bridge::installBridge(content, onWorldMessage, raw);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.debug);

  GtkWidget* webView = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", networkSession(options.dataFolder),
                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  raw->content = content;  // our reference: the handler is disconnected before it goes
  raw->webView = WEBKIT_WEB_VIEW(webView);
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
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(raw->overlay));
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), raw);
  g_signal_connect(window, "map", G_CALLBACK(onMapped), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroyed), raw);
  // System keys for the key capture, and the window in front.
  attachKeys(*raw);
  // Shown by the first navigation (or run): the page's load then starts before GTK sets up
  // drawing and draws the first frame, which takes a while with a software renderer.
}

}  // namespace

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

namespace {

void show(const std::shared_ptr<ViewState>& state) {
  if (state->shown || state->window == nullptr) return;
  state->shown = true;
  gtk_window_present(state->window);
  windowHandle(*state);
  // At low priority: after the first frame and the page's first messages.
  g_idle_add_full(G_PRIORITY_LOW, setIconWhenIdle, new std::shared_ptr<ViewState>(state),
                  releaseCore);
}

class WebKitView final : public BrowserView {
 public:
  explicit WebKitView(std::shared_ptr<ViewState> state) : state_(std::move(state)) {}

  ~WebKitView() override {
    // A view dropped before its window was closed takes the window with it.
    display::post([state = state_] {
      if (state->window != nullptr) gtk_window_destroy(state->window);
    });
  }

  void addStartupScript(std::string script) override {
    state_->owner.check("BrowserView::addStartupScript");
    display::post([state = state_, script = std::move(script)] {
      if (state->content != nullptr) webkit_bridge::addPageScript(state->content, script);
    });
  }

  void bind(std::string name, BoundFunction fn) override {
    state_->owner.check("BrowserView::bind");
    addStartupScript(
        state_->dispatcher.bind(std::move(name), std::move(fn), webkit_bridge::kPostExpression));
  }

  void navigate(std::string url) override {
    state_->owner.check("BrowserView::navigate");
    if (url.find('\0') != std::string::npos) {
      core::logf("navigate: the address holds a NUL character");
      return;
    }
    display::post([state = state_, url = std::move(url)] {
      if (state->webView == nullptr) return;
      if (messageShown(*state)) showPage(*state);  // the new page replaces the message
      webkit_web_view_load_uri(state->webView, url.c_str());
      show(state);
    });
  }

  void run() override {
    state_->owner.check("BrowserView::run");
    display::post([state = state_] { show(state); });
    state_->loop.run();
  }

  // Any thread, as nativeWindow() and dropping the view.
  void post(std::function<void()> task) override { state_->loop.post(std::move(task)); }

  void eval(std::string script) override {
    state_->owner.check("BrowserView::eval");
    display::post([state = state_, script = std::move(script)] {
      if (state->webView == nullptr) return;
      webkit_web_view_evaluate_javascript(state->webView, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  void setTitle(std::string title) override {
    state_->owner.check("BrowserView::setTitle");
    display::post([state = state_, title = windowTitle(title)] {
      if (state->window != nullptr) gtk_window_set_title(state->window, title.c_str());
    });
  }

  void restrictCallsToOrigin(std::string origin) override {
    state_->owner.check("BrowserView::restrictCallsToOrigin");
    state_->trust.restrictToOrigin(origin);
    state_->dispatcher.restrictToOrigin(std::move(origin));
  }

  std::shared_ptr<BrowserView> trustedDocument() override { return state_->trust.current(); }

  void addWorldStartupScript(std::string script) {
    state_->owner.check("addWorldStartupScript");
    display::post([state = state_, script = std::move(script)] {
      if (state->content != nullptr) webkit_bridge::addWorldScript(state->content, script);
    });
  }

  NativeWindow nativeWindow() const override {
    if (NativeWindow known = state_->handle.load(); known != 0) return known;
    NativeWindow handle = 0;
    display::invoke([&] { handle = windowHandle(*state_); });
    return handle;
  }

 private:
  std::shared_ptr<ViewState> state_;
};

}  // namespace
}  // namespace browserview::webkitgtk

namespace browserview {

bool addWorldStartupScript(BrowserView& view, std::string script) {
  auto* webKitView = dynamic_cast<webkitgtk::WebKitView*>(&view);
  if (webKitView == nullptr) return false;
  webKitView->addWorldStartupScript(std::move(script));
  return true;
}

// options.parent is not looked at: GTK 4 cannot put a view inside another window by its handle,
// so on Linux every view is a top-level window of its own. The icon is the program's named one.
std::shared_ptr<BrowserView> createBrowserView(const ViewOptions& options) {
  if (!display::available()) {
    core::logf("Opening the display failed");
    return nullptr;
  }
  auto state = std::make_shared<webkitgtk::ViewState>();
  state->autoFocus = options.autoFocus;
  state->centered = options.centered;
  state->width = static_cast<int>(options.width);
  state->height = static_cast<int>(options.height);
  display::invoke([&] { webkitgtk::buildWindow(state, options); });
  auto view = std::make_shared<webkitgtk::WebKitView>(state);
  // Before anything reaches the display thread that could make a document's view.
  state->view = view;
  return view;
}

}  // namespace browserview
