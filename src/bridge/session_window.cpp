#include "bridge/session_window.h"

#include <memory>
#include <utility>

#include "bridge/session_windows.h"
#include "bridge/spare_view.h"
#include "browserview/rpc.h"
#include "browserview/spare_view.h"
#include "core/log.h"
#include "core/memory.h"
#include "keys/key_hook.h"

namespace bridge {

SessionRegistration::SessionRegistration(std::shared_ptr<browserview::BrowserView> view)
    : view_(std::move(view)) {
  registerSessionWindow(view_);
}

// Out of the table first, so the key capture can find it no more; then the capture lets go of
// it, so the view is released on its own thread.
SessionRegistration::~SessionRegistration() {
  unregisterSessionWindow(view_);
  keys::forgetSessionView(view_);
}

void equipSessionWindow(const std::shared_ptr<browserview::BrowserView>& view,
                        const std::string& server, const Program& program) {
  bindCommon(view, server, program);
  if (program.prepareSession) {
    program.prepareSession(*view, browserview::rpc::originOf(server).value_or(std::string()));
  }
}

void openSessionWindow(const std::string& url, const std::string& server, const Program& program) {
  // The window, its apartment and its loop belong to this thread until it ends; the apartment
  // is left once the view is gone (declared first, so it goes last but for the memory).
  const core::memory::ReturnFreedMemoryAtEnd returnMemory;
  const browserview::WindowThreadScope windowThread;
  const std::shared_ptr<browserview::BrowserView> view =
      program.newView(kSessionWindowTitle, kSessionWindowWidth, kSessionWindowHeight);
  if (!view) {
    // The page is not told: its call has already succeeded.
    if (program.log) {
      program.log(kSessionWindowFailed);
    } else {
      core::writeLog(kSessionWindowFailed);
    }
    return;
  }
  // Bound before the first navigation, and in the table before the page starts to load.
  equipSessionWindow(view, server, program);
  const SessionRegistration registration(view);
  view->navigate(url);
  // No spare was ready for this window: one is made once its page is there.
  prepareSpareAfterLoad(*view, server, program);
  view->run();
}

}  // namespace bridge
