// The yardstick of the start-up benchmark: the least a GTK 4 + WebKitGTK 6.0 program does to
// show a page, on its main thread, with a data folder like the technician program's.
//
//   startup_minimal_webkit <address> <data folder>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

namespace {

void quit(GtkWidget*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !gtk_init_check()) return 2;
  const std::string data = argv[2];
  const std::string cache = data + "/cache";
  WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_window_set_child(GTK_WINDOW(window), view);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(quit), loop);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  return 0;
}
