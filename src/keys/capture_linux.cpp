// Linux: no system-wide hook. The program's own browser windows hand every key event to us
// before the page sees it (browserview/webkitgtk/system_keys_linux.cpp keeps the system out;
// whether a key is withheld is decided here, by key_rules.h); the session window in front
// asks the desktop for Alt+Tab and the like while it has the keyboard focus, and every key a page
// holds is released when a window loses the focus.

#include "keys/capture_linux.h"

#include <gdk/gdk.h>

#include <chrono>
#include <future>
#include <memory>

#include "browserview/webkitgtk/system_keys_linux.h"
#include "browserview/webkitgtk/world_script_linux.h"
#include "core/log.h"
#include "display/display_thread_linux.h"
#include "keys/key_hook.h"
#include "keys/key_rules.h"
#include "keys/page_keys.h"

namespace keys {

MappedKey mapGdkKey(bool pressed, unsigned keyval, unsigned modifiers) {
  std::uint32_t vkCode = 0;
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:  // Tab with Shift
    case GDK_KEY_KP_Tab:
      vkCode = kVkTab;
      break;
    case GDK_KEY_Escape:
      vkCode = kVkEscape;
      break;
    case GDK_KEY_Super_L:
      vkCode = kVkLeftWin;
      break;
    case GDK_KEY_Super_R:
      vkCode = kVkRightWin;
      break;
    default:
      break;
  }
  const bool alt = (modifiers & GDK_ALT_MASK) != 0;
  const std::uintptr_t wParam =
      pressed ? (alt ? kSysKeyDown : kKeyDown) : (alt ? kSysKeyUp : kKeyUp);
  Modifiers held{alt, (modifiers & GDK_CONTROL_MASK) != 0, (modifiers & GDK_SHIFT_MASK) != 0,
                 (modifiers & GDK_SUPER_MASK) != 0};
  switch (keyval) {
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
      held.alt = pressed;
      break;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
      held.ctrl = pressed;
      break;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
      held.shift = pressed;
      break;
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
      held.meta = pressed;
      break;
    default:
      break;
  }
  return MappedKey{wParam, vkCode, alt ? kAltDownFlag : 0u, (modifiers & GDK_CONTROL_MASK) != 0,
                   held};
}

namespace {

// Display thread only, like every key event of every window.
ForegroundSession foreground = nullptr;
MappedKey event{};  // the event being decided

// Never freed: windows may still deliver keys while the process ends. The window an event
// arrives in is the one in front, so a key forwarded to the session page in front goes on into
// that page, where its start-up script (page_keys.h) forwards it in the page's own order.
KeyRules& rules() {
  static KeyRules* const instance =
      new KeyRules(KeyContext{[] { return foreground(); }, [] { return event.controlDown; },
                              [] { return event.modifiers; }, true});
  return *instance;
}

// Only a withheld event stops here; one for the page's script goes on into the page like any
// other key.
bool onKey(bool pressed, unsigned keyval, unsigned modifiers) {
  event = mapGdkKey(pressed, keyval, modifiers);
  return rules().decide(0, event.wParam, event.vkCode, event.flags) == Verdict::withhold;
}

bool wantsSystemShortcuts() { return foreground() != nullptr; }

// The window lost the focus: key-ups typed from now on go to another window.
void releaseHeldKeys() { rules().releaseAll(); }

constexpr browserview::SystemKeyHandler kHandler{onKey, wantsSystemShortcuts, releaseHeldKeys};

}  // namespace

void forgetSessionView(const std::weak_ptr<browserview::BrowserView>& view) {
  if (foreground == nullptr || !display::available()) return;
  if (display::onDisplayThread()) {
    rules().forget(view);
    return;
  }
  // The rules live on the display thread; it runs the request between two key events.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> answered = done->get_future();
  display::post([view, done] {
    rules().forget(view);
    done->set_value();
  });
  (void)answered.wait_for(std::chrono::seconds(5));
}

// foregroundSession is bridge::foregroundSession (src/bridge/session_windows.cpp): only a
// trusted document of the session window in front (browserview/document_view.h).
void startKeyHook(ForegroundSession foregroundSession) {
  if (foregroundSession == nullptr || foreground != nullptr) return;
  foreground = foregroundSession;
  (void)rules();
  browserview::setSystemKeyHandler(&kHandler);
}

// `origin` is the server's, the one whose calls bridge::bindCommon allows
// (src/bridge/page_functions.cpp, checked in rpc::Dispatcher::answer).
void prepareSessionView(browserview::BrowserView& view, const std::string& origin) {
  view.addStartupScript(keyPageScript());
  if (!browserview::addWorldStartupScript(view, keyWorldScript(origin))) {
    core::logf("Tasten: Fenster ohne eigene Skriptwelt");
  }
}

}  // namespace keys
