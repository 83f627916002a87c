// Linux: the update's progress window (progress.h) in GTK, on the display thread.

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "display/display_thread_linux.h"
#include "update/progress.h"

namespace update {
namespace {

constexpr guint kTickMs = 50;
// The moving bar steps every other tick.
constexpr int kPulseTicks = 2;

// Lives on the display thread from its creation until the window is destroyed and the tick
// gone. The update's thread lets go of it without waiting: once `progress` is null the window
// reads nothing of the update any more and goes at its next turn on the display thread.
struct GtkProgress {
  explicit GtkProgress(UpdateProgress& owner) : progress(&owner) {}
  std::mutex mutex;
  UpdateProgress* progress;  // under mutex; null once the update's thread has let go
  GtkWidget* window = nullptr;
  GtkWidget* text = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* version = nullptr;
  GtkWidget* skip = nullptr;
  bool presented = false;
  bool closing = false;  // skipped: the window is hidden and waits for the update to end
  int ticks = 0;
  guint timer = 0;
  bool ended = false;
};

// What the window shows now; nothing once the update's thread has let go.
std::optional<UpdateProgress::View> currentView(GtkProgress& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.progress == nullptr) return std::nullopt;
  return state.progress->view();
}

// Once the update has ended or its thread let go: the window goes. True when it went.
bool endIfFinished(GtkProgress& state, const std::optional<UpdateProgress::View>& view) {
  if (state.ended) return true;
  if (view && !view->ended) return false;
  state.ended = true;
  if (state.window != nullptr) gtk_window_destroy(GTK_WINDOW(state.window));
  return true;
}

void skipUpdate(GtkProgress& state) {
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.progress != nullptr) state.progress->skip();
  }
  state.closing = true;
  gtk_widget_set_visible(state.window, FALSE);
}

void onSkipClicked(GtkButton*, gpointer user) { skipUpdate(*static_cast<GtkProgress*>(user)); }

// Closing the window is skipping; the window itself goes when the update has ended.
gboolean onCloseRequest(GtkWindow*, gpointer user) {
  skipUpdate(*static_cast<GtkProgress*>(user));
  // TRUE keeps GTK's default handler from destroying a window that the next tick still uses.
  return TRUE;
}

gboolean tick(gpointer user) {
  auto* state = static_cast<std::shared_ptr<GtkProgress>*>(user)->get();
  const std::optional<UpdateProgress::View> current = currentView(*state);
  if (endIfFinished(*state, current)) {
    state->timer = 0;
    return G_SOURCE_REMOVE;
  }
  const UpdateProgress::View& view = *current;
  if (!view.visible || state->closing) return G_SOURCE_CONTINUE;
  gtk_label_set_text(GTK_LABEL(state->text), view.text.c_str());
  gtk_label_set_text(GTK_LABEL(state->version), view.version.c_str());
  gtk_widget_set_visible(state->version, !view.version.empty());
  if (const std::optional<int> permille = view.permille()) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(state->bar), *permille / 1000.0);
  } else if (++state->ticks % kPulseTicks == 0) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(state->bar));
  }
  if (!state->presented) {
    state->presented = true;
    gtk_window_present(GTK_WINDOW(state->window));
    gtk_widget_grab_focus(state->skip);
  }
  return G_SOURCE_CONTINUE;
}

void build(const std::shared_ptr<GtkProgress>& shared) {
  GtkProgress& state = *shared;
  // The check decided while GTK was still opening the display: no window at all.
  if (endIfFinished(state, currentView(state))) return;
  state.window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(state.window), kProgressTitle);
  gtk_window_set_resizable(GTK_WINDOW(state.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(state.window), 420, -1);
  gtk_window_set_icon_name(GTK_WINDOW(state.window), "vesktech");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 18);
  gtk_widget_set_margin_bottom(box, 18);
  gtk_widget_set_margin_start(box, 18);
  gtk_widget_set_margin_end(box, 18);
  state.text = gtk_label_new(kCheckingText);
  gtk_label_set_xalign(GTK_LABEL(state.text), 0);
  state.bar = gtk_progress_bar_new();
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(state.bar), 0.1);
  state.version = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(state.version), 0);
  gtk_widget_set_visible(state.version, FALSE);
  state.skip = gtk_button_new_with_label(kSkipText);
  gtk_widget_set_halign(state.skip, GTK_ALIGN_END);
  gtk_box_append(GTK_BOX(box), state.text);
  gtk_box_append(GTK_BOX(box), state.bar);
  gtk_box_append(GTK_BOX(box), state.version);
  gtk_box_append(GTK_BOX(box), state.skip);
  gtk_window_set_child(GTK_WINDOW(state.window), box);
  gtk_window_set_default_widget(GTK_WINDOW(state.window), state.skip);
  g_signal_connect(state.skip, "clicked", G_CALLBACK(onSkipClicked), &state);
  g_signal_connect(state.window, "close-request", G_CALLBACK(onCloseRequest), &state);
  // Escape closes the window as its close button does, as in a dialog.
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(shortcuts),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, static_cast<GdkModifierType>(0)),
                       gtk_named_action_new("window.close")));
  gtk_widget_add_controller(state.window, shortcuts);
  state.timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kTickMs, tick, new std::shared_ptr<GtkProgress>(shared),
      [](gpointer user) { delete static_cast<std::shared_ptr<GtkProgress>*>(user); });
}

class GtkProgressWindow : public ProgressWindow {
 public:
  explicit GtkProgressWindow(std::shared_ptr<GtkProgress> state) : state_(std::move(state)) {}
  // Called once the update has ended: the window goes now, not at the next tick, so start-up
  // goes on as soon as the check is decided; it goes before anything posted to the display
  // thread after this (the main window's showing among them). Nothing here waits for the
  // display thread, which may still be opening GTK or building the main window.
  ~GtkProgressWindow() override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->progress = nullptr;
    }
    display::post([state = state_] {
      if (state->window == nullptr) return;  // not built yet: its build ends it
      if (endIfFinished(*state, std::nullopt) && state->timer != 0) {
        g_source_remove(state->timer);
        state->timer = 0;
      }
    });
  }

 private:
  std::shared_ptr<GtkProgress> state_;
};

}  // namespace

// Does not wait for the display: the version request goes out while GTK opens it. The window
// shows only when the check takes longer than the progress delay.
std::unique_ptr<ProgressWindow> openProgressWindow(UpdateProgress& progress) {
  auto state = std::make_shared<GtkProgress>(progress);
  auto window = std::make_unique<GtkProgressWindow>(state);
  display::post([state] { build(state); });
  return window;
}

}  // namespace update
