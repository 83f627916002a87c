// Linux: a view held in reserve (../spare_view.h). Its web process starts on about:blank while
// the window stays hidden and unrealised; a crash of that process before the view is taken
// gives the view up instead of reloading a page nobody sees. The view's state is in
// webkitgtk_view_linux.h; its crash handling for pages in webkitgtk_recovery_linux.cpp.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "browserview/spare_view.h"
#include "browserview/webkitgtk/webkitgtk_navigation_linux.h"
#include "browserview/webkitgtk/webkitgtk_view_linux.h"
#include "display/display_thread_linux.h"

namespace browserview {
namespace {

using webkitgtk::ViewState;

constexpr char kBlank[] = "about:blank";

struct Reserve {
  std::shared_ptr<ViewState> state;
  std::function<bool()> processEnded;
};

void deleteReserve(gpointer data, GClosure*) { delete static_cast<Reserve*>(data); }

// Connected in place of the page's crash handling, which is blocked while the view waits.
void onReserveProcessEnded(WebKitWebView* webView, WebKitWebProcessTerminationReason reason,
                           gpointer data) {
  auto* reserve = static_cast<Reserve*>(data);
  const std::shared_ptr<ViewState> state = reserve->state;
  const std::function<bool()> processEnded = std::move(reserve->processEnded);
  // Once only: this frees the reserve.
  g_signal_handlers_disconnect_by_func(webView, reinterpret_cast<gpointer>(onReserveProcessEnded),
                                       data);
  g_signal_handlers_unblock_by_func(
      webView, reinterpret_cast<gpointer>(webkitgtk::onWebProcessTerminated), state.get());
  if (processEnded()) {
    if (state->window != nullptr) gtk_window_destroy(state->window);
    return;
  }
  // Taken while its process ended: from now on a session window like any other.
  webkitgtk::onWebProcessTerminated(webView, reason, state.get());
}

struct AfterLoad {
  std::function<void()> then;
};

void deleteAfterLoad(gpointer data, GClosure*) { delete static_cast<AfterLoad*>(data); }

gboolean runWhenIdle(gpointer data) {
  static_cast<AfterLoad*>(data)->then();
  return G_SOURCE_REMOVE;
}

void onNextLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The blank page a view held in reserve starts on is nobody's page.
  const gchar* address = webkit_web_view_get_uri(webView);
  if (address != nullptr && std::string_view(address) == kBlank) return;
  auto* waiting = static_cast<AfterLoad*>(data);
  // Idle at low priority: after the page's first frames and the messages that come with them.
  g_idle_add_full(G_PRIORITY_LOW, runWhenIdle, new AfterLoad{std::move(waiting->then)},
                  [](gpointer done) { delete static_cast<AfterLoad*>(done); });
  g_signal_handlers_disconnect_by_func(webView, reinterpret_cast<gpointer>(onNextLoadChanged),
                                       data);
}

}  // namespace

void holdInReserve(BrowserView& view, std::function<bool()> processEnded) {
  std::shared_ptr<ViewState> state = webkitgtk::viewStateOf(view);
  if (!state) return;
  state->owner.check("holdInReserve");
  display::post([state, processEnded = std::move(processEnded)]() mutable {
    if (state->webView == nullptr) return;
    WebKitWebView* webView = state->webView;
    g_signal_handlers_block_by_func(
        webView, reinterpret_cast<gpointer>(webkitgtk::onWebProcessTerminated), state.get());
    g_signal_connect_data(webView, "web-process-terminated", G_CALLBACK(onReserveProcessEnded),
                          new Reserve{state, std::move(processEnded)}, deleteReserve,
                          GConnectFlags{});
    // Not the view's navigate: that would show the window.
    webkitgtk::programLoadsBlank(*state);
    webkit_web_view_load_uri(webView, kBlank);
  });
}

void afterNextLoad(BrowserView& view, std::function<void()> then) {
  std::shared_ptr<ViewState> state = webkitgtk::viewStateOf(view);
  if (!state) return;
  display::post([state, then = std::move(then)]() mutable {
    if (state->webView == nullptr) return;
    g_signal_connect_data(state->webView, "load-changed", G_CALLBACK(onNextLoadChanged),
                          new AfterLoad{std::move(then)}, deleteAfterLoad, GConnectFlags{});
  });
}

}  // namespace browserview
