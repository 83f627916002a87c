#include <gtk/gtk.h>

#include <cstdlib>

#include "core/file.h"
#include "shell/fatal.h"
#include "shell/startup.h"

namespace shell {
namespace {

void quitLoop(GMainLoop* loop) { g_main_loop_quit(loop); }

}  // namespace

void fatal(const std::string& message) {
  if (gtk_init_check()) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kMainWindowTitle);
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(quitLoop), loop);
    g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(quitLoop), loop);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(loop);
  } else {
    (void)core::File::standardError().write(message + "\n");
  }
  std::_Exit(1);
}

std::string browserMissingMessage() {
  return "WebKitGTK 6.0 ist nicht installiert oder nicht nutzbar.\n\nBitte installieren:\n"
         "libwebkitgtk-6.0-4";
}

}  // namespace shell
