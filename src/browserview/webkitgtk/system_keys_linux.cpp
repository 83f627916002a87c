// Linux: the key hook of the browser windows and the system's shortcuts kept out while a window
// captures. Which keys are withheld is not decided here: the handler comes from
// src/keys/capture_linux.cpp, which asks the portable key rules (src/keys/key_rules.cpp).

#include "browserview/webkitgtk/system_keys_linux.h"

#include <gdk/wayland/gdkwayland.h>
#include <gdk/x11/gdkx.h>

#include <atomic>
#include <set>
#include <utility>

#include "browserview/shortcut_capture.h"
#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"
#include "browserview/webkitgtk/x11_focus_linux.h"
#include "core/glib_owned_linux.h"
#include "core/log.h"

namespace browserview {
namespace {

std::atomic<const SystemKeyHandler*> installed{nullptr};

constexpr char kWindowKeysKey[] = "vesk-system-keys";

// What one window knows of its focus and its capture. Owned by the window; display thread only.
class WindowKeys final : public ShortcutHost, public X11FocusListener {
 public:
  WindowKeys(GtkWindow* window, std::function<void(bool)> focusChanged)
      : window_(window), focusChanged_(std::move(focusChanged)) {
    all().insert(this);
  }

  ~WindowKeys() override {
    disconnect();
    cancelRetry();
    all().erase(this);
  }

  static std::set<WindowKeys*>& all() {
    static std::set<WindowKeys*> windows;
    return windows;
  }

  static WindowKeys* of(GtkWidget* widget) {
    return static_cast<WindowKeys*>(g_object_get_data(G_OBJECT(widget), kWindowKeysKey));
  }

  // The window got its surface: from now on its focus and its capture are followed.
  void realized() {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
    toplevel_ = core::glib::ref(GDK_TOPLEVEL(surface));
    stateHandler_ =
        g_signal_connect(toplevel_.get(), "notify::state", G_CALLBACK(onToplevelState), this);
    inhibitedHandler_ = g_signal_connect(toplevel_.get(), "notify::shortcuts-inhibited",
                                         G_CALLBACK(onShortcutsInhibited), this);
    gdkFocused_ = (gdk_toplevel_get_state(toplevel_.get()) & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
    if (GDK_IS_X11_SURFACE(surface)) {
      xid_ = gdk_x11_surface_get_xid(surface);
      if (!watchX11Focus(gdk_surface_get_display(surface), xid_, this)) xid_ = 0;
    }
    update();
  }

  // The surface goes: the window counts as unfocused, so its keys are released.
  void unrealized() {
    gdkFocused_ = false;
    x11Focus_ = X11Focus::unknown;
    update();
    disconnect();
  }

  // The keyboard entered or left the window's surface (GDK's focus-change event). A Wayland
  // compositor that locks the screen takes the keyboard away this way while the window stays
  // "activated" and its inhibitor active: every key the page holds gets its "up" then, and a
  // release after the keyboard came back ends a key pressed elsewhere. The request for the
  // shortcuts stays: GNOME's own question whether to grant it takes the keyboard the same way,
  // and giving the request up would withdraw the question. On X11 the server's own focus events
  // say more (GDK's freeze under its grab).
  void keyboardFocus(bool in) {
    if (xid_ != 0 || in == keyboardIn_) return;
    keyboardIn_ = in;
    keys_.focusChanged();
    if (!in) releaseHeldKeys();
  }

  // Whether a key event reaches the window's page (and the key capture).
  bool admits(bool pressed, unsigned keycode) {
    return keys_.admits(pressed, keycode, x11Focus_ == X11Focus::out);
  }

  void wantChanged() { capture_.wantedChanged(); }

  // ShortcutHost
  bool wanted() override {
    const SystemKeyHandler* handler = installed.load(std::memory_order_acquire);
    return handler != nullptr && handler->wantsSystemShortcuts();
  }
  void inhibit() override {
    if (!toplevel_) return;
    gdk_toplevel_inhibit_system_shortcuts(toplevel_.get(), nullptr);
    // GDK grabs only for a window it counts as focused, and some window managers never make it
    // count so (awesome): where the server's own word is that the window has the focus, the
    // keyboard is taken on GDK's connection instead, under the same rules.
    if (capture_.inhibited() || ownGrab_ || x11Focus_ != X11Focus::in) return;
    if (!grabX11Keyboard(gdk_surface_get_display(GDK_SURFACE(toplevel_.get())), xid_)) return;
    ownGrab_ = true;
    capture_.inhibitedChanged(true);
    captured();
  }
  void restore() override {
    if (!toplevel_) return;
    gdk_toplevel_restore_system_shortcuts(toplevel_.get());
    if (!ownGrab_) return;
    ownGrab_ = false;
    ungrabX11Keyboard(gdk_surface_get_display(GDK_SURFACE(toplevel_.get())));
    capture_.inhibitedChanged(false);
  }
  void releaseHeldKeys() override {
    const SystemKeyHandler* handler = installed.load(std::memory_order_acquire);
    if (handler != nullptr && handler->releaseHeldKeys != nullptr) handler->releaseHeldKeys();
  }
  void retryIn(int milliseconds) override {
    cancelRetry();
    retry_ = g_timeout_add(static_cast<guint>(milliseconds), onRetry, this);
  }
  void cancelRetry() override {
    if (retry_ != 0) g_source_remove(retry_);
    retry_ = 0;
  }
  // A compositor with the inhibit protocol answers by its events, after asking its user where it
  // does (GNOME); GDK reports each answer, a refusal too. X11 grabs answer inside the request.
  bool answersLater() override {
    if (!toplevel_) return false;
    GdkDisplay* display = gdk_surface_get_display(GDK_SURFACE(toplevel_.get()));
    return GDK_IS_WAYLAND_DISPLAY(display) &&
           gdk_wayland_display_query_registry(display, "zwp_keyboard_shortcuts_inhibit_manager_v1");
  }

  // X11FocusListener
  void x11FocusChanged(X11Focus focus) override {
    x11Focus_ = focus;
    update();
  }
  void x11KeyboardWantedElsewhere() override { capture_.keyboardWantedElsewhere(); }

 private:
  static void onToplevelState(GdkToplevel* toplevel, GParamSpec*, gpointer data) {
    auto* self = static_cast<WindowKeys*>(data);
    const bool focused = (gdk_toplevel_get_state(toplevel) & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
    if (focused == self->gdkFocused_) return;
    self->gdkFocused_ = focused;
    self->update();
    // GDK takes its X11 grab only for a window it counts as focused, which a window manager may
    // say a little after the server moved the focus: ask again at once rather than at the timer.
    if (focused && self->capture_.focused() && !self->capture_.inhibited()) {
      self->capture_.askAgain();
    }
  }

  static void onShortcutsInhibited(GdkToplevel* toplevel, GParamSpec*, gpointer data) {
    gboolean inhibited = FALSE;
    g_object_get(toplevel, "shortcuts-inhibited", &inhibited, nullptr);
    auto* self = static_cast<WindowKeys*>(data);
    // While the keyboard is ours, GDK's word on its own grab is not the window's capture.
    if (self->ownGrab_) return;
    self->capture_.inhibitedChanged(inhibited != FALSE);
    if (inhibited != FALSE) self->captured();
  }

  // The window captures: a desktop that keeps the bare Windows key all the same is named once.
  void captured() {
    static bool superKeptLogged = false;
    if (superKeptLogged || xid_ == 0) return;
    if (!keepsBareSuper(
            x11WindowManagerName(gdk_surface_get_display(GDK_SURFACE(toplevel_.get()))))) {
      return;
    }
    superKeptLogged = true;
    core::writeLog(kSuperKeptLine);
  }

  static gboolean onRetry(gpointer data) {
    auto* self = static_cast<WindowKeys*>(data);
    self->retry_ = 0;
    self->capture_.retryDue();
    return G_SOURCE_REMOVE;
  }

  // On X11 the server's word on the focus decides, once it has said one (GDK's freezes under its
  // own grab, and without a window manager it has none); elsewhere, and before that, the
  // toolkit's focused state.
  void update() {
    const bool focused =
        x11Focus_ == X11Focus::in || (x11Focus_ == X11Focus::unknown && gdkFocused_);
    if (focused == capture_.focused()) return;
    keys_.focusChanged();
    if (focusChanged_) focusChanged_(focused);
    capture_.focusChanged(focused);
  }

  void disconnect() {
    if (xid_ != 0) unwatchX11Focus(xid_);
    xid_ = 0;
    if (!toplevel_) return;
    g_signal_handler_disconnect(toplevel_.get(), stateHandler_);
    g_signal_handler_disconnect(toplevel_.get(), inhibitedHandler_);
    toplevel_.reset();
  }

  GtkWindow* window_;
  std::function<void(bool)> focusChanged_;
  core::glib::OwnedObject<GdkToplevel> toplevel_;  // while realized
  gulong stateHandler_ = 0, inhibitedHandler_ = 0;
  unsigned long xid_ = 0;  // watched on our own X connection
  bool gdkFocused_ = false;
  X11Focus x11Focus_ = X11Focus::unknown;
  bool ownGrab_ = false;  // the keyboard taken by grabX11Keyboard, not by GDK
  // Until GDK says otherwise: the keyboard may have entered before the window was watched.
  bool keyboardIn_ = true;  // Wayland only
  FocusedKeys keys_;
  guint retry_ = 0;
  ShortcutCapture capture_{*this};
};

// A legacy controller, because only it can stop a key release as well as a press; in the
// capture phase it runs before the browser's own key handling.
gboolean onEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE && type != GDK_FOCUS_CHANGE) {
    return GDK_EVENT_PROPAGATE;
  }
  WindowKeys* keys =
      WindowKeys::of(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
  if (type == GDK_FOCUS_CHANGE) {
    if (keys != nullptr) keys->keyboardFocus(gdk_focus_event_get_in(event) != FALSE);
    return GDK_EVENT_PROPAGATE;
  }
  if (keys != nullptr && !keys->admits(type == GDK_KEY_PRESS, gdk_key_event_get_keycode(event))) {
    return GDK_EVENT_STOP;
  }
  const SystemKeyHandler* handler = installed.load(std::memory_order_acquire);
  if (handler == nullptr) return GDK_EVENT_PROPAGATE;
  const bool stop = handler->onKey(type == GDK_KEY_PRESS, gdk_key_event_get_keyval(event),
                                   static_cast<unsigned>(gdk_event_get_modifier_state(event)));
  return stop ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
}

void onRealize(GtkWidget* widget, gpointer) {
  if (WindowKeys* keys = WindowKeys::of(widget)) keys->realized();
}

void onUnrealize(GtkWidget* widget, gpointer) {
  if (WindowKeys* keys = WindowKeys::of(widget)) keys->unrealized();
}

void deleteWindowKeys(gpointer data) { delete static_cast<WindowKeys*>(data); }

// The page of a window became the server's or stopped being it (a navigation, a crash) while
// the window may keep the focus: its capture follows, as it does a change of focus.
void onTrustChanged(GtkWindow* window) {
  if (WindowKeys* keys = WindowKeys::of(GTK_WIDGET(window))) keys->wantChanged();
}

}  // namespace

void setSystemKeyHandler(const SystemKeyHandler* handler) {
  installed.store(handler, std::memory_order_release);
}

void attachSystemKeys(GtkWindow* window, std::function<void(bool focused)> focusChanged) {
  GtkEventController* keys = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "event", G_CALLBACK(onEvent), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
  webkit_bridge::setTrustChangedHandler(onTrustChanged);
  g_object_set_data_full(G_OBJECT(window), kWindowKeysKey,
                         new WindowKeys(window, std::move(focusChanged)), deleteWindowKeys);
  g_signal_connect_after(window, "realize", G_CALLBACK(onRealize), nullptr);
  g_signal_connect(window, "unrealize", G_CALLBACK(onUnrealize), nullptr);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) WindowKeys::of(GTK_WIDGET(window))->realized();
}

void systemShortcutsWantChanged() {
  for (WindowKeys* keys : WindowKeys::all()) keys->wantChanged();
}

}  // namespace browserview
