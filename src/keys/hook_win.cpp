// Windows: one system-wide low-level keyboard hook, on a thread that does nothing else.
//
// Windows calls the hook procedure for every key event of the desktop and removes a hook that
// answers too slowly, so the procedure never waits: an event of a key the rules never name costs
// a few tests and the pass-on, and a named one a table entry, the session table's lookup and a
// post to the window's thread.

#include "keys/hook_win.h"

#include <memory>
#include <thread>

#include "core/log.h"
#include "core/win32_win.h"
#include "keys/key_hook.h"

namespace keys {
namespace {

constexpr int kLowLevelKeyboardHook = 13;  // WH_KEYBOARD_LL

using SetWindowsHookExWFunction = HHOOK(WINAPI*)(int, HOOKPROC, HINSTANCE, DWORD);
using CallNextHookExFunction = LRESULT(WINAPI*)(HHOOK, int, WPARAM, LPARAM);
using GetMessageWFunction = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT);
using GetAsyncKeyStateFunction = SHORT(WINAPI*)(int);

struct User32 {
  SetWindowsHookExWFunction setWindowsHookExW;
  CallNextHookExFunction callNextHookEx;
  GetMessageWFunction getMessageW;
  GetAsyncKeyStateFunction getAsyncKeyState;
};

const User32& user32() {
  static const User32 functions = [] {
    const wchar_t* dll = L"user32.dll";
    using core::win::systemFunction;
    return User32{systemFunction<SetWindowsHookExWFunction>(dll, "SetWindowsHookExW"),
                  systemFunction<CallNextHookExFunction>(dll, "CallNextHookEx"),
                  systemFunction<GetMessageWFunction>(dll, "GetMessageW"),
                  systemFunction<GetAsyncKeyStateFunction>(dll, "GetAsyncKeyState")};
  }();
  return functions;
}

// Set before the hook is installed and read only by the hook procedure, on the hook thread.
KeyRules* hookRules = nullptr;
CallNextHookExFunction callNextHook = nullptr;

LRESULT CALLBACK keyboardHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
  // The record is read only for an event the hook may act on.
  if (nCode == HC_ACTION) {
    const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    if (hookRules->decide(nCode, wParam, event->vkCode, event->flags) == Verdict::withhold) {
      return 1;
    }
  }
  return callNextHook(nullptr, nCode, wParam, lParam);
}

}  // namespace

void runKeyHookThread(int hookType, KeyRules& rules,
                      const std::function<void(bool installed)>& installed) {
  const User32& functions = user32();
  HHOOK hook = nullptr;
  if (functions.setWindowsHookExW == nullptr || functions.callNextHookEx == nullptr ||
      functions.getMessageW == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
  } else {
    hookRules = &rules;
    callNextHook = functions.callNextHookEx;
    hook = functions.setWindowsHookExW(hookType, keyboardHookProc, nullptr, 0);
  }
  if (hook == nullptr) {
    const DWORD error = GetLastError();
    core::logf("Tastatur-Hook nicht möglich: %v", core::win::errorText(error));
    if (installed) installed(false);
    return;
  }
  if (installed) installed(true);
  // Neither translated nor dispatched: the thread only has to wait here for Windows to call
  // the hook procedure. The hook stays for the life of the process.
  MSG message;
  for (;;) {
    const BOOL got = functions.getMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
  }
}

void startKeyHook(ForegroundSession foregroundSession) {
  static bool started = false;
  if (started || foregroundSession == nullptr) return;
  started = true;
  const GetAsyncKeyStateFunction getAsyncKeyState = user32().getAsyncKeyState;
  // Lives as long as the process: the hook is never removed.
  auto* rules = new KeyRules(KeyContext{
      [foregroundSession] { return foregroundSession(); },
      [getAsyncKeyState] {
        return getAsyncKeyState != nullptr &&
               (static_cast<unsigned short>(getAsyncKeyState(VK_CONTROL)) & 0x8000u) != 0;
      }});
  std::thread([rules] { runKeyHookThread(kLowLevelKeyboardHook, *rules); }).detach();
}

void prepareSessionView(browserview::BrowserView&, const std::string&) {}

}  // namespace keys
