#pragma once
// The Windows key hook's thread body, apart from startKeyHook so a test can run it with a hook
// type and rules of its own. Windows only; the rules are in key_rules.h, what it supplies in
// key_hook.h.

#include <functional>
#include <memory>

#include "core/win32_win.h"
#include "keys/key_hook.h"
#include "keys/key_rules.h"

namespace keys {

inline constexpr int kLowLevelKeyboardHook = 13;  // WH_KEYBOARD_LL

// The class of the hook thread's message-only window, which gets the session's lock and
// disconnect notifications (WM_WTSSESSION_CHANGE) and the capture's own messages.
inline constexpr wchar_t kKeyHookWindowClass[] = L"VeskKeyHook";

struct HookThreadSetup {
  int hookType = kLowLevelKeyboardHook;
  // Whether a session window that takes system keys is in front now; asked on the hook thread
  // when a browser window has become active, to set the hook anew for it.
  std::function<bool()> sessionInFront;
  // Told the outcome of the installation, on the hook thread, before the wait.
  std::function<void(bool installed)> installed;
};

// Installs a system-wide hook of `setup.hookType` whose procedure feeds `rules`, on the calling
// thread, and then waits in GetMessageW for as long as it returns neither 0 nor -1; Windows
// calls the hook procedure there. A failed installation writes "Tastatur-Hook nicht möglich:"
// with the system's message text to the log and returns. Every key a page holds is ended
// (KeyRules::releaseAll) when a browser window becomes active or loses the active state (see
// installActivationListener), when the session is locked or disconnected, and whenever the hook
// is set; a session window becoming active sets the hook anew (see hook_renewal.h). One hook thread
// at a time per process; `rules` must outlive the thread.
void runKeyHookThread(const HookThreadSetup& setup, KeyRules& rules);

// The hook now in place (null while none is): for the checks that remove it behind the
// program's back, as Windows does with a hook that timed out.
HHOOK installedKeyHook();

// The session window in front that takes system keys now: none while it shows the crash
// message in place of its page, so Alt+Tab and the Windows keys work for the technician there.
std::shared_ptr<browserview::BrowserView> sessionTakingKeys(ForegroundSession foregroundSession);

// From now on the browser windows swallow the window menu that an Alt release would open after
// a key the hook withheld while Alt was down (see alt_menu.h).
void installKeyMenuFilter();

// From now on the hook thread hears when a browser window becomes active or stops being the
// active one: held keys end then, and a session window coming to the front sets the hook anew.
void installActivationListener();

}  // namespace keys
