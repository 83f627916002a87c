#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "browserview/display_thread_linux.h"
#include "core/file.h"
#include "shell/fatal.h"
#include "shell/startup.h"

namespace shell {
namespace {

struct Dismissal {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

void closeDialog(GtkWidget* dialog) { gtk_window_destroy(GTK_WINDOW(dialog)); }

void markDismissed(Dismissal* dismissal) {
  std::lock_guard lock(dismissal->mutex);
  dismissal->done = true;
  dismissal->changed.notify_all();
}

}  // namespace

void fatal(const std::string& message) {
  // GTK belongs to the display thread: the box is made there, and this thread waits for it.
  if (browserview::display::available() && !browserview::display::onDisplayThread()) {
    Dismissal dismissal;
    browserview::display::post([&] {
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                 GTK_BUTTONS_OK, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), kMainWindowTitle);
      g_signal_connect(dialog, "response", G_CALLBACK(closeDialog), nullptr);
      g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(markDismissed), &dismissal);
      gtk_window_present(GTK_WINDOW(dialog));
    });
    std::unique_lock lock(dismissal.mutex);
    dismissal.changed.wait(lock, [&] { return dismissal.done; });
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
