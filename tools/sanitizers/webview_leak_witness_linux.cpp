// The smallest WebKitGTK program that shows WebKit's own leak of every web view under
// LeakSanitizer: two views made, shown and destroyed, then the leak check. It reports the same
// four indirect leaks per view (192 bytes, a cycle of objects WebKit makes in the view's
// construction) as the program does; see README.md here for how to build and run it.
#include <gtk/gtk.h>
#include <webkit/webkit.h>
#include <sanitizer/lsan_interface.h>
#include <cstdlib>
static GMainLoop* loop;
static void onLoad(WebKitWebView*, WebKitLoadEvent e, gpointer w) {
  if (e == WEBKIT_LOAD_FINISHED) gtk_window_destroy(GTK_WINDOW(w));
}
static gboolean quitLater(gpointer) { g_main_loop_quit(loop); return G_SOURCE_REMOVE; }
static void onDestroy(GtkWidget*, gpointer) { g_timeout_add(2000, quitLater, nullptr); }
int main() {
  gtk_init();
  loop = g_main_loop_new(nullptr, FALSE);
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  for (int i = 0; i < 2; ++i) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), window);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>x</p>", nullptr);
    gtk_window_present(GTK_WINDOW(window));
  }
  g_main_loop_run(loop);
  __lsan_do_leak_check();
  std::_Exit(0);
}
