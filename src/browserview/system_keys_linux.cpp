#include "browserview/system_keys_linux.h"

#include <atomic>

#include "browserview/webkitgtk_bridge_linux.h"

namespace browserview {
namespace {

std::atomic<const SystemKeyHandler*> installed{nullptr};

constexpr char kInhibitedKey[] = "vesk-system-shortcuts-inhibited";

// A legacy controller, because only it can stop a key release as well as a press; in the
// capture phase it runs before the browser's own key handling.
gboolean onEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE) return GDK_EVENT_PROPAGATE;
  const SystemKeyHandler* handler = installed.load(std::memory_order_acquire);
  if (handler == nullptr) return GDK_EVENT_PROPAGATE;
  const bool stop = handler->onKey(type == GDK_KEY_PRESS, gdk_key_event_get_keyval(event),
                                   static_cast<unsigned>(gdk_event_get_modifier_state(event)));
  return stop ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
}

GdkToplevel* toplevelOf(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface != nullptr && GDK_IS_TOPLEVEL(surface) ? GDK_TOPLEVEL(surface) : nullptr;
}

// Run once every handler of the activation has run, so the program's own record of the window
// in front is up to date when the handler asks about it.
gboolean inhibitWhenIdle(gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
  const SystemKeyHandler* handler = installed.load(std::memory_order_acquire);
  if (handler == nullptr || !gtk_window_is_active(window) ||
      g_object_get_data(G_OBJECT(window), kInhibitedKey) != nullptr ||
      !handler->wantsSystemShortcuts()) {
    return G_SOURCE_REMOVE;
  }
  if (GdkToplevel* toplevel = toplevelOf(window)) {
    gdk_toplevel_inhibit_system_shortcuts(toplevel, nullptr);
    g_object_set_data(G_OBJECT(window), kInhibitedKey, GINT_TO_POINTER(1));
  }
  return G_SOURCE_REMOVE;
}

void onActiveChanged(GtkWindow* window, GParamSpec*, gpointer) {
  if (gtk_window_is_active(window)) {
    g_idle_add_full(G_PRIORITY_DEFAULT, inhibitWhenIdle, g_object_ref(window), g_object_unref);
    return;
  }
  const SystemKeyHandler* handler = installed.load(std::memory_order_acquire);
  if (handler != nullptr && handler->windowInactive != nullptr) handler->windowInactive();
  if (g_object_get_data(G_OBJECT(window), kInhibitedKey) == nullptr) return;
  g_object_set_data(G_OBJECT(window), kInhibitedKey, nullptr);
  if (GdkToplevel* toplevel = toplevelOf(window)) gdk_toplevel_restore_system_shortcuts(toplevel);
}

// The page of a window became the server's or stopped being it (a navigation, a crash) while
// the window may stay active: the shortcuts follow, as they do an activation.
void onTrustChanged(GtkWindow* window) {
  if (!gtk_window_is_active(window)) return;
  if (g_object_get_data(G_OBJECT(window), kInhibitedKey) == nullptr) {
    g_idle_add_full(G_PRIORITY_DEFAULT, inhibitWhenIdle, g_object_ref(window), g_object_unref);
    return;
  }
  const SystemKeyHandler* handler = installed.load(std::memory_order_acquire);
  if (handler != nullptr && handler->wantsSystemShortcuts()) return;
  g_object_set_data(G_OBJECT(window), kInhibitedKey, nullptr);
  if (GdkToplevel* toplevel = toplevelOf(window)) gdk_toplevel_restore_system_shortcuts(toplevel);
}

}  // namespace

void setSystemKeyHandler(const SystemKeyHandler* handler) {
  installed.store(handler, std::memory_order_release);
}

void attachSystemKeys(GtkWindow* window) {
  GtkEventController* keys = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "event", G_CALLBACK(onEvent), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), nullptr);
  webkit_bridge::setTrustChangedHandler(onTrustChanged);
}

}  // namespace browserview
