// Linux: the update's progress window (progress.h) in GTK, on the display thread.

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "display/display_thread_linux.h"
#include "update/progress.h"

namespace update {
namespace {

constexpr guint kTickMs = 50;
// The moving bar steps every other tick.
constexpr int kPulseTicks = 2;

// Lives on the display thread from its creation until the window is destroyed and the tick
// gone; the owner on the update's thread only waits for `gone`.
struct GtkProgress {
  UpdateProgress& progress;
  std::promise<void> gone;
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

// Once the update has ended: the window goes and the owner goes on. True when it went.
bool endIfFinished(GtkProgress& state) {
  if (state.ended) return true;
  if (!state.progress.view().ended) return false;
  state.ended = true;
  gtk_window_destroy(GTK_WINDOW(state.window));
  state.gone.set_value();
  return true;
}

void skipUpdate(GtkProgress& state) {
  state.progress.skip();
  state.closing = true;
  gtk_widget_set_visible(state.window, FALSE);
}

void onSkipClicked(GtkButton*, gpointer user) { skipUpdate(*static_cast<GtkProgress*>(user)); }

// Closing the window is skipping; the window itself goes when the update has ended.
gboolean onCloseRequest(GtkWindow*, gpointer user) {
  skipUpdate(*static_cast<GtkProgress*>(user));
  return TRUE;
}

gboolean tick(gpointer user) {
  auto* state = static_cast<std::shared_ptr<GtkProgress>*>(user)->get();
  if (endIfFinished(*state)) {
    state->timer = 0;
    return G_SOURCE_REMOVE;
  }
  const UpdateProgress::View view = state->progress.view();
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
  explicit GtkProgressWindow(std::shared_ptr<GtkProgress> state)
      : state_(state), gone_(state->gone.get_future()) {}
  // Called once the update has ended: the window goes now, not at the next tick, so start-up
  // goes on as soon as the check is decided.
  ~GtkProgressWindow() override {
    display::post([state = state_] {
      if (state->window == nullptr) return;  // not built yet: its first tick ends it
      if (endIfFinished(*state) && state->timer != 0) {
        g_source_remove(state->timer);
        state->timer = 0;
      }
    });
    gone_.wait();
  }

 private:
  std::shared_ptr<GtkProgress> state_;
  std::future<void> gone_;
};

}  // namespace

std::unique_ptr<ProgressWindow> openProgressWindow(UpdateProgress& progress) {
  if (!display::available()) return nullptr;
  auto state = std::make_shared<GtkProgress>(GtkProgress{progress, {}});
  auto window = std::make_unique<GtkProgressWindow>(state);
  display::post([state] { build(state); });
  return window;
}

}  // namespace update
