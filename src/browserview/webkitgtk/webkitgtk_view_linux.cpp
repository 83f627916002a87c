// The browser view over GTK 4 and WebKitGTK 6.0.
//
// Threads: every GTK and WebKit call runs on the display thread (display/display_thread_linux.h).
// The view's owner thread runs run() as a task loop; page calls are queued to it, and what it asks
// of the window (navigate, eval, title, scripts) is handed back to the display thread. So each
// window still has a thread of its own, and a long page call holds up only its own window.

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
#include "browserview/webkitgtk/system_keys_linux.h"
#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"
#include "browserview/webkitgtk/world_script_linux.h"
#include "core/ascii.h"
#include "core/file.h"
#include "core/log.h"
#include "core/path.h"
#include "display/display_thread_linux.h"
#include "tasks/task_loop.h"

namespace browserview {
namespace {

// The name the window system groups our windows under; the .desktop entry and the icon use it.
constexpr char kProgramName[] = "vesktech";

// What the owner thread and the display thread share. The widgets are touched on the display
// thread only; the task loop and the dispatcher belong to the owner thread.
struct ViewState : std::enable_shared_from_this<ViewState> {
  OwnerThread owner;  // the thread that made the view
  tasks::TaskLoop loop;
  rpc::Dispatcher dispatcher;
  bool autoFocus = true;
  bool centered = false;
  bool shown = false;                   // display thread only
  std::atomic<NativeWindow> handle{0};  // written on the display thread once realised
  bool refusalLogged = false;           // display thread: a refused message of this document
  DocumentTrust trust;                  // the top document's, from its origin in our world
  std::weak_ptr<BrowserView> view;      // set before the window is asked for anything
  int width = 0, height = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* webView = nullptr;
  WebKitUserContentManager* content = nullptr;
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
};

// The program's window that has the keyboard focus; 0 while none has. Written on
// the display thread, read by any thread without waiting for it.
std::atomic<NativeWindow> activeWindow{0};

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

// A message the host does not take: refused through the dispatcher, whose lines are limited to
// one per document; this side sends at most one refusal per document, so a page cannot flood
// the owner thread either. The line is written on the owner thread, in order with the
// document's calls and the start of the next document.
void refuseMessage(ViewState& state, const char* why) {
  if (state.refusalLogged) return;
  state.refusalLogged = true;
  state.loop.post([state = state.shared_from_this(), why] { state->dispatcher.refuse(why); });
}

// The reply of one page call; released on the display thread also when the call is never
// answered (a malformed message, a window closed first).
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply) : reply_(reply) {}
  ~PendingReply() {
    if (reply_ != nullptr) {
      display::post([reply = reply_] { webkit_script_message_reply_unref(reply); });
    }
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  void send(const std::string& text) {  // display thread
    if (reply_ == nullptr) return;
    webkit_bridge::sendReply(std::exchange(reply_, nullptr), text);
  }

 private:
  WebKitScriptMessageReply* reply_;
};

// A call of the top document, with the origin our own world gives that document. The answer
// goes back as the reply, which WebKit delivers to the document that called or to nobody.
void onWorldMessage(std::optional<webkit_bridge::WorldMessage> message,
                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  auto pending = std::make_shared<PendingReply>(reply);
  if (!message) {
    refuseMessage(*state, "the message is not the bridge's");
    return;
  }
  // The call may still wait in the loop when the window closes; the state stays until then.
  state->loop.post([state = state->shared_from_this(), message = std::move(*message), pending] {
    const std::optional<rpc::Answer> answer =
        state->dispatcher.answer(message.call, message.origin);
    if (!answer) return;
    display::post([pending, text = rpc::answerJson(*answer)] { pending->send(text); });
  });
}

NativeWindow windowHandle(ViewState& state);

// The view as document `number` sees it: its scripts go into the page only while that document
// is shown. WebKit evaluates a script in whatever document is shown when the script reaches
// the page's process; the check here is the latest the host can make.
std::shared_ptr<DocumentView> documentView(const std::shared_ptr<ViewState>& state,
                                           std::uint64_t number) {
  std::weak_ptr<ViewState> weak = state;
  return std::make_shared<DocumentView>(
      state->view, windowHandle(*state), [weak, number](std::string script) {
        display::post([weak, number, script = std::move(script)] {
          const std::shared_ptr<ViewState> shown = weak.lock();
          if (!shown || shown->webView == nullptr || !shown->trust.isShown(number)) return;
          webkit_web_view_evaluate_javascript(shown->webView, script.c_str(),
                                              static_cast<gssize>(script.size()), nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
        });
      });
}

// A new top document is trusted only once our own world has told its origin.
void documentCommitted(ViewState& state) {
  const bool wasTrusted = state.trust.current() != nullptr;
  const std::uint64_t number = state.trust.documentStarted();
  if (wasTrusted) webkit_bridge::notifyTrustChanged(state.window);
  if (state.webView == nullptr) return;
  webkit_bridge::askOrigin(state.webView, [weak = state.weak_from_this(),
                                           number](std::optional<std::string> origin) {
    const std::shared_ptr<ViewState> shown = weak.lock();
    if (!shown || !origin || shown->webView == nullptr) return;
    if (shown->trust.originReported(number, *origin, [&] { return documentView(shown, number); })) {
      webkit_bridge::notifyTrustChanged(shown->window);
    }
  });
}

void documentGone(ViewState& state) {
  if (state.trust.documentEnded()) webkit_bridge::notifyTrustChanged(state.window);
}

// A new top document: its log limit starts afresh, on both threads. The owner thread learns it
// through its queue, after every message of the document before.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* state = static_cast<ViewState*>(data);
  state->refusalLogged = false;
  documentCommitted(*state);
  state->loop.post([state = state->shared_from_this()] { state->dispatcher.documentStarted(); });
}

gboolean suppressContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

bool messageShown(const ViewState& state) {
  return state.message != nullptr && gtk_widget_get_visible(state.message);
}

// The window in front is the one with the real keyboard focus (system_keys_linux.h), which GDK's
// active state does not always follow: it freezes while GDK holds a keyboard grab on X11.
void onFocusChanged(ViewState& state, bool focused) {
  const NativeWindow handle = windowHandle(state);
  if (focused) {
    activeWindow.store(handle);
  } else {
    // Only this window's own entry: another window may have gained the focus first.
    NativeWindow expected = handle;
    activeWindow.compare_exchange_strong(expected, 0);
  }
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

void showPage(ViewState& state) {
  if (state.message == nullptr) return;
  gtk_widget_set_visible(state.message, FALSE);
  if (state.autoFocus) gtk_widget_grab_focus(GTK_WIDGET(state.webView));
}

std::string currentAddress(ViewState& state) {
  const gchar* uri = state.webView != nullptr ? webkit_web_view_get_uri(state.webView) : nullptr;
  return uri != nullptr ? std::string(uri) : std::string();
}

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
                         ? "Web process exceeded its memory limit"
                         : "Web process crashed";
  core::writeLog(crashAgainLogLine(what, address));
  showMessage(*state, false, address);
}

void onResponsiveChanged(WebKitWebView* webView, GParamSpec*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (webkit_web_view_get_is_web_process_responsive(webView)) {
    // The page came back by itself; a crash message stays.
    if (messageShown(*state) && gtk_widget_get_visible(state->waitButton)) {
      core::logf("Web process responds again: %q", state->messageAddress);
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

void onDestroyed(GtkWidget*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  NativeWindow expected = state->handle.load();
  if (expected != 0) activeWindow.compare_exchange_strong(expected, 0);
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
  attachSystemKeys(GTK_WINDOW(window), [raw](bool focused) { onFocusChanged(*raw, focused); });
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

bool addWorldStartupScript(BrowserView& view, std::string script) {
  auto* webKitView = dynamic_cast<WebKitView*>(&view);
  if (webKitView == nullptr) return false;
  webKitView->addWorldStartupScript(std::move(script));
  return true;
}

NativeWindow foregroundWindow() { return activeWindow.load(); }

// options.parent is not looked at: GTK 4 cannot put a view inside another window by its handle,
// so on Linux every view is a top-level window of its own. The icon is the program's named one.
std::shared_ptr<BrowserView> createBrowserView(const ViewOptions& options) {
  if (!display::available()) {
    core::logf("Opening the display failed");
    return nullptr;
  }
  auto state = std::make_shared<ViewState>();
  state->autoFocus = options.autoFocus;
  state->centered = options.centered;
  state->width = static_cast<int>(options.width);
  state->height = static_cast<int>(options.height);
  display::invoke([&] { buildWindow(state, options); });
  auto view = std::make_shared<WebKitView>(state);
  // Before anything reaches the display thread that could make a document's view.
  state->view = view;
  return view;
}

}  // namespace browserview
