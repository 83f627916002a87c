// Linux: the error box of shell/fatal.h, a GTK message dialog made on the display thread.

#include <gtk/gtk.h>

#include <cstdlib>
#include <future>

#include "core/file.h"
#include "display/display_thread_linux.h"
#include "shell/fatal.h"
#include "shell/startup.h"

namespace shell {
namespace {

void signalDismissed(std::promise<void>* dismissed) { dismissed->set_value(); }

// Runs on the display thread, which owns every GTK object of the process.
void showErrorDialog(const std::string& message, std::promise<void>* dismissed) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kMainWindowTitle);
  // Both the OK button and closing the window end the wait, once.
  g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_window_destroy), dialog);
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(signalDismissed), dismissed);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void fatal(const std::string& message) {
  if (display::available()) {
    std::promise<void> dismissed;
    display::post([&] { showErrorDialog(message, &dismissed); });
    dismissed.get_future().wait();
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
