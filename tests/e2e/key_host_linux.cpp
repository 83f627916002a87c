// A small program for the key capture's end-to-end test: a session window, registered in the
// session table the way the program's session windows are, and a window that is not a session
// window, each on a thread of its own, with the key capture started as start-up starts it.
// The session window serves the keys only to pages of the origin of its first address, as the
// program's windows serve them to the server's. Its pages have one test function,
// veskTestLateKeys (below); nothing else is bound.
//
//   e2e_key_host <session window address> <other window address> [<origin that gets the keys>]
//
// The origin that gets the keys is the session address's own unless given. The session window
// may show pages of the origins listed in VESK_KEY_HOST_ORIGINS (separated by blanks), as the
// program's windows show config.json's "origins".

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/session_windows.h"
#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "browserview/navigation_policy.h"
#include "browserview/rpc.h"
#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"
#include "core/file.h"
#include "display/display_thread_linux.h"
#include "keys/key_hook.h"
#include "keys/key_rules.h"

namespace {

constexpr char kSessionTitle[] = "Vesk Sitzung Tasten";

void fail(const std::string& why) {
  (void)core::File::standardError().write("e2e_key_host: " + why + "\n");
}

// ---- veskTestLateKeys(address): a host script that reaches a later document ----
//
// WebKit runs a script in whatever document is shown when the script reaches the page's
// process, so the host's check that its document is still shown can come too late. This makes
// that outcome certain: it keeps the view of the document that calls it and that document's
// token, sends the window to `address`, and once that document has loaded evaluates there, in
// order: the key-up "up MetaLeft" exactly as the kept document's view would send it, unchecked
// (what reaches a document that committed after the host's check); "up Escape" through the kept
// view itself; and "up MetaRight" for the document shown now: through its view when it is
// trusted (an address of the keys' origin), else guarded by its own token (nobody sends a
// document of another origin anything; this shows only that the key would have reached its
// page). So the later page must see "up MetaRight" alone.

WebKitWebView* findWebView(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (WebKitWebView* found = findWebView(child)) return found;
  }
  return nullptr;
}

WebKitWebView* sessionWebView() {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
    const char* title = gtk_window_get_title(window);
    WebKitWebView* found = title != nullptr && std::string(title) == kSessionTitle
                               ? findWebView(GTK_WIDGET(window))
                               : nullptr;
    g_object_unref(window);
    if (found != nullptr) return found;
  }
  return nullptr;
}

void evaluate(WebKitWebView* webView, const std::string& script, const char* world,
              std::function<void(std::string)> done) {
  webkit_web_view_evaluate_javascript(
      webView, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> then(
            static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
        std::string text;
        if (value != nullptr) {
          if (jsc_value_is_string(value)) {
            gchar* chars = jsc_value_to_string(value);
            text = chars;
            g_free(chars);
          }
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        (*then)(std::move(text));
      },
      new std::function<void(std::string)>(std::move(done)));
}

constexpr char kTokenScript[] = "String(window.veskDocumentToken)";

std::string keyUp(const char* name) { return keys::keyScript(false, name, keys::Modifiers{}); }

struct LateKeys {
  std::weak_ptr<browserview::BrowserView> view;
  std::shared_ptr<browserview::BrowserView> kept;  // the calling document's view
  std::string keptToken;
  bool laterTrusted = false;  // the later document is of the keys' origin
  bool committed = false;
  gulong handler = 0;
};

void sendLateKeys(WebKitWebView* webView, const std::shared_ptr<LateKeys>& late) {
  evaluate(webView, kTokenScript, browserview::webkit_bridge::kWorld,
           [webView, late](std::string token) {
             if (token == late->keptToken) return fail("the later document has the kept token");
             browserview::webkit_bridge::evaluateInDocument(webView, late->keptToken,
                                                            keyUp("MetaLeft"));
             late->kept->eval(keyUp("Escape"));
             const std::shared_ptr<browserview::BrowserView> view = late->view.lock();
             const std::shared_ptr<browserview::BrowserView> shown =
                 view ? view->trustedDocument() : nullptr;
             if (late->laterTrusted) {
               if (!shown || shown == late->kept) return fail("the later document is not trusted");
               shown->eval(keyUp("MetaRight"));
             } else {
               if (shown) return fail("a document of another origin is trusted");
               // Posted, as the views' scripts are, so it comes after the kept view's.
               display::post([webView, token] {
                 browserview::webkit_bridge::evaluateInDocument(webView, token, keyUp("MetaRight"));
               });
             }
           });
}

void onLateLoad(WebKitWebView* webView, WebKitLoadEvent event, gpointer data) {
  const auto late = *static_cast<std::shared_ptr<LateKeys>*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) late->committed = true;
  if (event != WEBKIT_LOAD_FINISHED || !late->committed) return;
  g_signal_handler_disconnect(webView, late->handler);  // releases `data`
  sendLateKeys(webView, late);
}

void lateKeys(const std::shared_ptr<browserview::BrowserView>& view, const std::string& keysOrigin,
              std::string address) {
  auto late = std::make_shared<LateKeys>();
  late->view = view;
  late->kept = view->trustedDocument();
  late->laterTrusted = browserview::rpc::originOf(address) == keysOrigin;
  if (!late->kept) return fail("veskTestLateKeys: the calling document is not trusted");
  display::post([late, address = std::move(address)] {
    WebKitWebView* webView = sessionWebView();
    if (webView == nullptr) return fail("no session web view");
    evaluate(webView, kTokenScript, browserview::webkit_bridge::kWorld,
             [webView, late, address](std::string token) {
               if (token.size() != 32) return fail("the document has no token");
               late->keptToken = std::move(token);
               late->handler = g_signal_connect_data(
                   webView, "load-changed", G_CALLBACK(onLateLoad),
                   new std::shared_ptr<LateKeys>(late),
                   [](gpointer memory, GClosure*) {
                     delete static_cast<std::shared_ptr<LateKeys>*>(memory);
                   },
                   static_cast<GConnectFlags>(0));
               webkit_web_view_load_uri(webView, address.c_str());
             });
  });
}

std::shared_ptr<browserview::BrowserView> openWindow(const std::string& title) {
  browserview::ViewOptions options;
  options.title = title;
  options.width = 800;
  options.height = 600;
  auto view = browserview::createBrowserView(options);
  if (!view) {
    (void)core::File::standardError().write("no browser view\n");
    std::exit(1);
  }
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    (void)core::File::standardError().write("usage: e2e_key_host <session address> <address>\n");
    return 2;
  }
  keys::startKeyHook(bridge::foregroundSession);
  if (const char* listed = std::getenv("VESK_KEY_HOST_ORIGINS")) {
    std::vector<std::string> origins;
    std::string rest = listed;
    for (std::size_t blank; (blank = rest.find(' ')) != std::string::npos;
         rest.erase(0, blank + 1)) {
      if (blank > 0) origins.push_back(rest.substr(0, blank));
    }
    if (!rest.empty()) origins.push_back(rest);
    browserview::allowOtherOrigins(std::move(origins));
  }
  const std::string sessionAddress = argv[1];
  const std::string keysOrigin =
      argc > 3 ? argv[3] : browserview::rpc::originOf(sessionAddress).value_or(std::string());
  std::thread([sessionAddress, keysOrigin] {
    auto view = openWindow(kSessionTitle);
    // As the program's session windows: only documents of that origin are trusted.
    view->restrictCallsToOrigin(keysOrigin);
    browserview::bind(view, "veskTestLateKeys",
                      [weak = std::weak_ptr(view), keysOrigin](std::string address) {
                        if (auto target = weak.lock()) lateKeys(target, keysOrigin, address);
                      });
    keys::prepareSessionView(*view, keysOrigin);
    bridge::registerSessionWindow(view);
    view->navigate(sessionAddress);
    view->run();
    bridge::unregisterSessionWindow(view);
  }).detach();
  // The process ends when this window is closed, as the program's main window does.
  auto view = openWindow("Vesk Haupt Tasten");
  view->navigate(argv[2]);
  view->run();
  // Ends at once, as the program does: the display thread still runs GTK, and tearing down
  // static objects under it (and under windows of other threads) can crash the exit.
  std::_Exit(0);
}
