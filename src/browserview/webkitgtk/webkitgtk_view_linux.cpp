// Linux: the browser view over GTK 4 and WebKitGTK 6.0, and its display-thread calls. Its state
// and the host's other files are in webkitgtk_view_linux.h; the portable view is ../browser_view.h.
//
// Threads: every GTK and WebKit call runs on the display thread (display/display_thread_linux.h).
// The view's owner thread runs run() as a task loop; page calls are queued to it, and what it asks
// of the window (navigate, eval, title, scripts) is handed back to the display thread. So each
// window still has a thread of its own, and a long page call holds up only its own window.

#include "browserview/webkitgtk/webkitgtk_view_linux.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "browserview/browser_view.h"
#include "browserview/crash_recovery.h"
#include "browserview/document_view.h"
#include "browserview/owner_thread.h"
#include "browserview/rpc.h"
#include "browserview/title.h"
#include "browserview/webkitgtk/webkitgtk_bridge_linux.h"
#include "browserview/webkitgtk/world_script_linux.h"
#include "core/ascii.h"
#include "core/log.h"
#include "display/display_thread_linux.h"
#include "tasks/task_loop.h"

namespace browserview::webkitgtk {
namespace {

class WebKitView final : public BrowserView {
 public:
  explicit WebKitView(std::shared_ptr<ViewState> state) : state_(std::move(state)) {}

  ~WebKitView() override {
    // A view dropped before its window was closed takes the window with it.
    display::post([state = state_] {
      if (state->window != nullptr) gtk_window_destroy(state->window);
    });
  }

  void addStartupScript(std::string script) override {
    state_->owner.check("BrowserView::addStartupScript");
    display::post([state = state_, script = std::move(script)] {
      if (state->content) webkit_bridge::addPageScript(state->content.get(), script);
    });
  }

  void bind(std::string name, BoundFunction fn) override {
    state_->owner.check("BrowserView::bind");
    addStartupScript(
        state_->dispatcher.bind(std::move(name), std::move(fn), webkit_bridge::kPostExpression));
  }

  void navigate(std::string url) override {
    state_->owner.check("BrowserView::navigate");
    if (url.find('\0') != std::string::npos) {
      core::logf("navigate: Adresse enthält ein NUL-Zeichen");
      return;
    }
    display::post([state = state_, url = std::move(url)] {
      if (state->webView == nullptr) return;
      if (messageShown(*state)) showPage(*state);  // the new page replaces the message
      programNavigates(*state);
      webkit_web_view_load_uri(state->webView, url.c_str());
      show(state);
    });
  }

  void run() override {
    state_->owner.check("BrowserView::run");
    display::post([state = state_] {
      if (!state->shownByNavigate) show(state);
    });
    state_->loop.run();
  }

  // Any thread, as nativeWindow() and dropping the view.
  void post(std::function<void()> task) override { state_->loop.post(std::move(task)); }

  void eval(std::string script) override {
    state_->owner.check("BrowserView::eval");
    display::post([state = state_, script = std::move(script)] {
      if (state->webView == nullptr) return;
      webkit_web_view_evaluate_javascript(state->webView, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  void setTitle(std::string title) override {
    state_->owner.check("BrowserView::setTitle");
    display::post([state = state_, title = windowTitle(title)] {
      if (state->window != nullptr) programTitleChanged(*state, title);
    });
  }

  void restrictCallsToOrigin(std::string origin) override {
    state_->owner.check("BrowserView::restrictCallsToOrigin");
    state_->trust.restrictToOrigin(origin);
    display::post([state = state_, origin] { restrictNavigation(*state, origin); });
    state_->requests.restrictToOrigin(origin);
    state_->dispatcher.restrictToOrigin(std::move(origin));
  }

  std::shared_ptr<BrowserView> trustedDocument() override { return state_->trust.current(); }

  void addWorldStartupScript(std::string script) {
    state_->owner.check("addWorldStartupScript");
    display::post([state = state_, script = std::move(script)] {
      if (state->content) webkit_bridge::addWorldScript(state->content.get(), script);
    });
  }

  const std::shared_ptr<ViewState>& state() const { return state_; }

  NativeWindow nativeWindow() const override {
    if (NativeWindow known = state_->handle.load(); known != 0) return known;
    NativeWindow handle = 0;
    display::invoke([&] { handle = windowHandle(*state_); });
    return handle;
  }

 private:
  std::shared_ptr<ViewState> state_;
};

}  // namespace
}  // namespace browserview::webkitgtk

namespace browserview {

namespace webkitgtk {

std::shared_ptr<ViewState> viewStateOf(BrowserView& view) {
  auto* webKitView = dynamic_cast<WebKitView*>(&view);
  return webKitView != nullptr ? webKitView->state() : nullptr;
}

}  // namespace webkitgtk

bool addWorldStartupScript(BrowserView& view, std::string script) {
  auto* webKitView = dynamic_cast<webkitgtk::WebKitView*>(&view);
  if (webKitView == nullptr) return false;
  webKitView->addWorldStartupScript(std::move(script));
  return true;
}

// options.parent is not looked at: GTK 4 cannot put a view inside another window by its handle,
// so on Linux every view is a top-level window of its own. The icon is the program's named one.
std::shared_ptr<BrowserView> createBrowserView(const ViewOptions& options) {
  if (!display::available()) {
    core::logf("Anzeige konnte nicht geöffnet werden");
    return nullptr;
  }
  auto state = std::make_shared<webkitgtk::ViewState>();
  state->autoFocus = options.autoFocus;
  state->centered = options.centered;
  state->shownByNavigate = options.shownByNavigate;
  state->width = static_cast<int>(options.width);
  state->height = static_cast<int>(options.height);
  display::invoke([&] { webkitgtk::buildWindow(state, options); });
  auto view = std::make_shared<webkitgtk::WebKitView>(state);
  // Before anything reaches the display thread that could make a document's view.
  state->view = view;
  return view;
}

}  // namespace browserview
