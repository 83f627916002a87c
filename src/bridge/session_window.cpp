#include "bridge/session_window.h"

#include <memory>
#include <utility>

#include "bridge/session_windows.h"
#include "browserview/rpc.h"
#include "core/log.h"
#include "core/memory.h"
#include "keys/key_hook.h"

namespace bridge {
namespace {

// Keeps the window in the session table from registration until the call returns, whichever
// way it returns.
class Registration {
 public:
  explicit Registration(std::shared_ptr<browserview::BrowserView> view) : view_(std::move(view)) {
    registerSessionWindow(view_);
  }
  // Out of the table first, so the key capture can find it no more; then the capture lets go of
  // it, so the view is released here, on its own thread.
  ~Registration() {
    unregisterSessionWindow(view_);
    keys::forgetSessionView(view_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::shared_ptr<browserview::BrowserView> view_;
};

// A closed window leaves megabytes freed (its page calls' chunk texts among them): given back
// when its thread is done with it, so a day of windows does not keep each one's memory.
struct ReturnFreedMemory {
  ReturnFreedMemory() = default;
  ~ReturnFreedMemory() { core::memory::returnFreedMemory(); }
  ReturnFreedMemory(const ReturnFreedMemory&) = delete;
  ReturnFreedMemory& operator=(const ReturnFreedMemory&) = delete;
};

}  // namespace

void openSessionWindow(const std::string& url, const std::string& server, const Program& program) {
  // The window, its apartment and its loop belong to this thread until it ends; the apartment
  // is left once the view is gone (declared first, so it goes last but for the memory).
  const ReturnFreedMemory returnMemory;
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
  bindCommon(view, server, program);
  if (program.prepareSession) {
    program.prepareSession(*view, browserview::rpc::originOf(server).value_or(std::string()));
  }
  const Registration registration(view);
  view->navigate(url);
  view->run();
}

}  // namespace bridge
