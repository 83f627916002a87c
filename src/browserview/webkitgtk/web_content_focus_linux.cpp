#include "browserview/webkitgtk/web_content_focus_linux.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace browserview::webkitgtk {
namespace {

// Set on the window while its web view has the focus.
constexpr char kContentHadFocusKey[] = "vesk-content-had-focus";

// Whether the focus has left the web content for somewhere inside the window that is no place
// for it: one of the web view's inner widgets, or no widget at all right after the web content
// had it (GTK's focus chain wrapping round).
bool strayed(GtkWidget* webView, GtkWidget* focus, bool contentHadFocus) {
  if (focus == webView) return false;
  if (focus == nullptr) return contentHadFocus;
  if (!gtk_widget_is_ancestor(focus, webView)) return false;
  // The engine's own dialogs over the page (a script's alert, confirm and prompt, a password
  // prompt) are widgets inside the web view too, and their buttons and fields must keep the
  // focus they take: WebKit names their types "...Dialog..." and offers no other way to tell them.
  for (GtkWidget* widget = focus; widget != nullptr && widget != webView;
       widget = gtk_widget_get_parent(widget)) {
    if (g_strstr_len(G_OBJECT_TYPE_NAME(widget), -1, "Dialog") != nullptr) return false;
  }
  return true;
}

void onFocusWidget(GtkWindow* window, GParamSpec*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (state->webView == nullptr) return;
  GtkWidget* webView = GTK_WIDGET(state->webView);
  GtkWidget* focus = gtk_window_get_focus(window);
  const bool contentHadFocus = g_object_get_data(G_OBJECT(window), kContentHadFocusKey) != nullptr;
  // The message over a crashed page has buttons of its own that take the focus.
  const bool back = !messageShown(*state) && gtk_widget_get_visible(webView) &&
                    strayed(webView, focus, contentHadFocus);
  g_object_set_data(G_OBJECT(window), kContentHadFocusKey,
                    focus == webView || back ? GINT_TO_POINTER(1) : nullptr);
  // At once, inside GTK's own focus change: the next event (the key's release) already goes to
  // the web view.
  if (back) gtk_widget_grab_focus(webView);
}

}  // namespace

void keepFocusInWebContent(ViewState& state) {
  g_signal_connect(state.window, "notify::focus-widget", G_CALLBACK(onFocusWidget), &state);
}

}  // namespace browserview::webkitgtk
