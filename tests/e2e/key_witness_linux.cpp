// Another program's window for the desktop tests: a plain GTK 4 window, with no key capture of
// ours, that writes every key event it gets as one line "down NAME" / "up NAME" (GDK's key name)
// to standard output, so a test sees where typed keys went when the program's window is not in
// front.
//
//   e2e_key_witness <title>

#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer pressed) {
  const char* name = gdk_keyval_name(keyval);
  std::printf("%s %s\n", pressed != nullptr ? "down" : "up", name != nullptr ? name : "?");
  std::fflush(stdout);
  return GDK_EVENT_STOP;
}

void onReleased(GtkEventControllerKey* controller, guint keyval, guint code, GdkModifierType state,
                gpointer) {
  onKey(controller, keyval, code, state, nullptr);
}

void onActivate(GtkApplication* app, gpointer title) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), static_cast<const char*>(title));
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), GINT_TO_POINTER(1));
  g_signal_connect(keys, "key-released", G_CALLBACK(onReleased), nullptr);
  gtk_widget_add_controller(window, keys);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_key_witness <title>\n");
    return 2;
  }
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), argv[1]);
  char* args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
