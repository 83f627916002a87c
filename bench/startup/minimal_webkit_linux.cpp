// The yardstick of the start-up and session benchmarks: the least a GTK 4 + WebKitGTK 6.0
// program does to show a page, on its main thread, with a data folder like the technician
// program's.
//
//   startup_minimal_webkit <address> <data folder> [--views-from-stdin] [--spare]
//
// With --views-from-stdin, every line read from standard input is an address that opens in a
// further plain view of its own window, sharing the first view's network session; just before
// it creates that view the program writes the wall-clock time in milliseconds as a line to
// standard output. With --spare, a view is made ahead once the first page has loaded and
// the program is idle (a hidden window whose view has its web process on about:blank); a line
// takes it when it is there (the time is written just before it is taken), and the next one is
// made ahead once the program is idle again.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

WebKitNetworkSession* session = nullptr;
bool useSpare = false;
GtkWidget* spareWindow = nullptr;  // a hidden window made ahead, or null

void quit(GtkWidget*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

GtkWidget* openView(const char* address, int width, int height) {
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_window_present(GTK_WINDOW(window));
  return window;
}

gboolean makeSpare(gpointer) {
  if (spareWindow != nullptr) return G_SOURCE_REMOVE;
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
  spareWindow = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(spareWindow), "minimal");
  gtk_window_set_default_size(GTK_WINDOW(spareWindow), 1400, 900);
  gtk_window_set_child(GTK_WINDOW(spareWindow), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  return G_SOURCE_REMOVE;
}

void makeSpareWhenIdle() { g_idle_add_full(G_PRIORITY_LOW, makeSpare, nullptr, nullptr); }

void onFirstLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(onFirstLoad), nullptr);
  makeSpareWhenIdle();
}

// Takes the view made ahead: its window is shown with the page.
bool takeSpare(const char* address) {
  if (spareWindow == nullptr) return false;
  GtkWidget* window = spareWindow;
  spareWindow = nullptr;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gtk_window_get_child(GTK_WINDOW(window))), address);
  gtk_window_present(GTK_WINDOW(window));
  makeSpareWhenIdle();
  return true;
}

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_free(line);
    return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  g_strchomp(line);
  if (line[0] != '\0') {
    std::printf("%lld\n", static_cast<long long>(g_get_real_time() / 1000));
    std::fflush(stdout);
    if (!takeSpare(line)) openView(line, 1400, 900);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool moreViews = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--views-from-stdin") == 0) {
      moreViews = true;
    } else if (std::strcmp(argv[i], "--spare") == 0) {
      useSpare = true;
    } else {
      return 2;
    }
  }
  if (argc < 3 || !gtk_init_check()) return 2;
  const std::string data = argv[2];
  const std::string cache = data + "/cache";
  session = webkit_network_session_new(data.c_str(), cache.c_str());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = openView(argv[1], 1280, 860);
  g_signal_connect(window, "destroy", G_CALLBACK(quit), loop);
  if (useSpare) {
    g_signal_connect(gtk_window_get_child(GTK_WINDOW(window)), "load-changed",
                     G_CALLBACK(onFirstLoad), nullptr);
  }
  if (moreViews) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), onInput, nullptr);
  }
  g_main_loop_run(loop);
  return 0;
}
