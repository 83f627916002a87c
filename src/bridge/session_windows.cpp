#include "bridge/session_windows.h"

#include <map>
#include <mutex>

namespace bridge {
namespace {

// Held for one table operation only: the key hook looks up here for every system key.
std::mutex sessionMu;
std::map<browserview::NativeWindow, std::shared_ptr<browserview::BrowserView>> sessionWindows;

}  // namespace

// The window is asked before the lock is taken: on Linux the first answer may wait for the
// display thread, which itself looks up here for system keys. The answer is the same for the
// view's whole life, so nothing changes by asking early.
void registerSessionWindow(const std::shared_ptr<browserview::BrowserView>& view) {
  const browserview::NativeWindow window = view->nativeWindow();
  std::lock_guard<std::mutex> lock(sessionMu);
  sessionWindows.insert_or_assign(window, view);
}

void unregisterSessionWindow(const std::shared_ptr<browserview::BrowserView>& view) {
  const browserview::NativeWindow window = view->nativeWindow();
  std::lock_guard<std::mutex> lock(sessionMu);
  sessionWindows.erase(window);
}

std::shared_ptr<browserview::BrowserView> sessionWindowAt(browserview::NativeWindow window) {
  if (window == 0) return nullptr;
  std::lock_guard<std::mutex> lock(sessionMu);
  const auto found = sessionWindows.find(window);
  return found == sessionWindows.end() ? nullptr : found->second;
}

std::shared_ptr<browserview::BrowserView> foregroundSession() {
  // Asked before the lock is taken, so the lock is held for the lookup alone.
  const std::shared_ptr<browserview::BrowserView> view =
      sessionWindowAt(browserview::foregroundWindow());
  // Keys go to the service's own pages only: a session window showing another page is, for
  // the keys, no session window at all. What is handed out is bound to the document shown now,
  // so a key-up never reaches a later document (browserview/document_view.h). Asked by the key
  // capture for every named key: keys/hook_win.cpp (Windows), keys/capture_linux.cpp (Linux).
  return view ? view->trustedDocument() : nullptr;
}

std::size_t sessionWindowCount() {
  std::lock_guard<std::mutex> lock(sessionMu);
  return sessionWindows.size();
}

}  // namespace bridge
