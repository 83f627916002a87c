// Linux: no system-wide hook. The program's own browser windows hand every key event to us
// before the page sees it (browserview/system_keys_linux.h); the session window in front
// asks the desktop for Alt+Tab and the like while it has the keyboard focus, and every key a page
// holds is released when a window loses the focus.

#include "keys/capture_linux.h"

#include <gdk/gdk.h>

#include <chrono>
#include <future>
#include <memory>

#include "browserview/system_keys_linux.h"
#include "display/display_thread_linux.h"
#include "keys/key_hook.h"
#include "keys/key_rules.h"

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
  return MappedKey{wParam, vkCode, alt ? kAltDownFlag : 0u, (modifiers & GDK_CONTROL_MASK) != 0};
}

namespace {

// Display thread only, like every key event of every window.
ForegroundSession foreground = nullptr;
bool eventControlDown = false;  // the Ctrl state of the event being decided

// Never freed: windows may still deliver keys while the process ends.
KeyRules& rules() {
  static KeyRules* const instance =
      new KeyRules(KeyContext{[] { return foreground(); }, [] { return eventControlDown; }});
  return *instance;
}

bool onKey(bool pressed, unsigned keyval, unsigned modifiers) {
  const MappedKey key = mapGdkKey(pressed, keyval, modifiers);
  eventControlDown = key.controlDown;
  return rules().decide(0, key.wParam, key.vkCode, key.flags) == Verdict::withhold;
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

void startKeyHook(ForegroundSession foregroundSession) {
  if (foregroundSession == nullptr || foreground != nullptr) return;
  foreground = foregroundSession;
  (void)rules();
  browserview::setSystemKeyHandler(&kHandler);
}

}  // namespace keys
