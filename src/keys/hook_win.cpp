// Windows: one system-wide low-level keyboard hook, on a thread that does nothing else.
//
// Windows calls the hook procedure for every key event of the desktop and removes a hook that
// answers too slowly, so the procedure never waits: an event of a key the rules never name costs
// a few tests and the pass-on, and a named one a table entry, the session table's lookup and a
// post to the window's thread. Everything slower (the log, removing a hook) is done from the
// thread's message window, outside the procedure.
//
// Checked on a real Windows desktop by tools/wincheck/key_checks_win.cpp.

#include "keys/hook_win.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "browserview/webview2/crash_message_win.h"
#include "browserview/webview2/host_window_win.h"
#include "core/log.h"
#include "core/win32_win.h"
#include "keys/alt_menu.h"
#include "keys/hook_renewal.h"
#include "keys/key_hook.h"
#include "keys/session_notices.h"

namespace keys {
namespace {

using WtsRegisterFunction = BOOL(WINAPI*)(HWND, DWORD);
using WtsUnregisterFunction = BOOL(WINAPI*)(HWND);

// Session notifications come from wtsapi32, which the program does not link: resolved by name
// here, from the system folder only. The user32 functions of the hook are called directly.
struct WtsApi {
  WtsRegisterFunction registerNotification;
  WtsUnregisterFunction unregisterNotification;
};

const WtsApi& wtsApi() {
  static const WtsApi functions = [] {
    const wchar_t* dll = L"wtsapi32.dll";
    using core::win::systemFunction;
    return WtsApi{systemFunction<WtsRegisterFunction>(dll, "WTSRegisterSessionNotification"),
                  systemFunction<WtsUnregisterFunction>(dll, "WTSUnRegisterSessionNotification")};
  }();
  return functions;
}

constexpr DWORD kNotifyForThisSession = 0;  // NOTIFY_FOR_THIS_SESSION
constexpr UINT kSessionChange = 0x02B1;     // WM_WTSSESSION_CHANGE
constexpr WPARAM kConsoleDisconnect = 0x2;  // WTS_CONSOLE_DISCONNECT
constexpr WPARAM kRemoteDisconnect = 0x4;   // WTS_REMOTE_DISCONNECT
constexpr WPARAM kSessionLock = 0x7;        // WTS_SESSION_LOCK
constexpr DWORD kDesktopSwitch = 0x0020;    // EVENT_SYSTEM_DESKTOPSWITCH
constexpr DWORD kOutOfContext = 0;          // WINEVENT_OUTOFCONTEXT

// The window's own messages: the witness of a renewal has answered (wParam: it was called,
// lParam: the witness's hook, to be removed now);
// a closed view is to be forgotten (lParam: a ForgetRequest the message owns); a window of ours
// became active (wParam 1) or stopped being the active one (wParam 0).
constexpr UINT kWitnessAnswered = WM_APP + 1;
constexpr UINT kForgetView = WM_APP + 2;
constexpr UINT kActivation = WM_APP + 3;

struct ForgetRequest {
  std::weak_ptr<browserview::BrowserView> view;
  std::promise<void> done;
};

// The hook thread's state. Only the hook thread touches it, apart from the atomics.
struct HookThread {
  const HookThreadSetup* setup = nullptr;
  KeyRules* rules = nullptr;
  HHOOK current = nullptr;
  HHOOK witness = nullptr;  // the hook before `current`, kept until it is known if it was called
  HookWitness witnessState;
  RenewalLog renewalLog;
  HWND window = nullptr;
  bool sessionNotes = false;  // registered for the session's notices
  int sessionNoteFailures = 0;
};

HookThread* hookThread = nullptr;
std::atomic<HHOOK> installedHook{nullptr};
std::atomic<HWND> hookWindow{nullptr};
AltMenuGuard altMenuGuard;

LRESULT CALLBACK keyboardHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
  HookThread& thread = *hookThread;
  if (thread.witnessState.enter()) {
    // The previous hook, still in the chain, called from within the pass-on below.
    const LRESULT result = CallNextHookEx(nullptr, nCode, wParam, lParam);
    thread.witnessState.leave();
    return result;
  }
  // The record is read only for an event the hook may act on.
  if (nCode == HC_ACTION) {
    const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    const Verdict verdict = thread.rules->decide(nCode, wParam, event->vkCode, event->flags);
    altMenuGuard.observe(event->vkCode, wParam, verdict);
    if (verdict == Verdict::withhold) {
      thread.witnessState.leave();
      return 1;
    }
  }
  const LRESULT result = CallNextHookEx(nullptr, nCode, wParam, lParam);
  if (const std::optional<bool> called = thread.witnessState.passedOn()) {
    // The message takes the witness along: a renewal before it is handled keeps a witness of
    // its own.
    PostMessageW(thread.window, kWitnessAnswered, *called ? 1 : 0,
                 reinterpret_cast<LPARAM>(thread.witness));
    thread.witness = nullptr;
  }
  thread.witnessState.leave();
  return result;
}

HHOOK setHook(const HookThread& thread) {
  // The program's own module: a null module is refused for a global hook on some systems.
  return SetWindowsHookExW(thread.setup->hookType, keyboardHookProc, GetModuleHandleW(nullptr), 0);
}

// A session window came to the front: the hook goes in anew, in front of the chain. Cheap, and
// it brings back a hook Windows removed after a time-out; the old one stays behind the new one
// as the witness of whether it was still being called.
void renewHook(HookThread& thread) {
  const HHOOK fresh = setHook(thread);
  if (fresh == nullptr) return;  // the one there is stays
  if (thread.witnessState.renewed()) {
    thread.witness = thread.current;
  } else {
    UnhookWindowsHookEx(thread.current);
  }
  thread.current = fresh;
  installedHook.store(fresh);
  thread.rules->releaseAll();
}

void witnessAnswered(HookThread& thread, bool called, HHOOK witness) {
  if (witness != nullptr) UnhookWindowsHookEx(witness);
  if (thread.renewalLog.shouldLog(called, RenewalLog::Clock::now())) {
    core::writeLog("Tastatur-Hook neu gesetzt");
  }
}

// A window of ours became active or lost the active state. The window that had keys may no
// longer be in front, and their key-ups need not come here; a session window in front gets the
// hook anew.
void activationChanged(HookThread& thread, bool active) {
  thread.rules->releaseAll();
  if (active && thread.setup->sessionInFront && thread.setup->sessionInFront()) renewHook(thread);
}

// Another desktop took the input (the secure desktop of Ctrl+Alt+Del or of an elevation prompt,
// the lock screen): its keys, key-ups included, never reach this hook. Out of context, the
// event comes to this thread while it waits for messages.
void CALLBACK desktopSwitched(HWINEVENTHOOK, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
  if (event == kDesktopSwitch && hookThread != nullptr) hookThread->rules->releaseAll();
}

constexpr UINT_PTR kSessionNoticeTimer = 1;

// Without the notifications the keys still go where they belong; only the ends of held keys
// after a lock rely on the key-ups coming back here then. Before the session service is up the
// registration fails (RPC_S_INVALID_BINDING): it is tried again for a while.
void registerSessionNotices(HookThread& thread) {
  if (thread.window == nullptr || wtsApi().registerNotification == nullptr) return;
  if (wtsApi().registerNotification(thread.window, kNotifyForThisSession)) {
    thread.sessionNotes = true;
    if (thread.sessionNoteFailures > 0) {
      core::writeLog(sessionNoticesLateLine(thread.sessionNoteFailures));
    }
    return;
  }
  const DWORD error = GetLastError();
  const std::optional<std::chrono::milliseconds> pause =
      sessionNoticeRetryPause(++thread.sessionNoteFailures);
  if (!pause || SetTimer(thread.window, kSessionNoticeTimer, static_cast<UINT>(pause->count()),
                         nullptr) == 0) {
    core::writeLog(sessionNoticesRefusedLine(core::win::errorText(error)));
  }
}

LRESULT CALLBACK hookWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hookThread != nullptr) {
    HookThread& thread = *hookThread;
    switch (message) {
      case kSessionChange:
        // The lock screen, or another machine taking the session, gets the key-ups from now.
        if (wParam == kSessionLock || wParam == kConsoleDisconnect || wParam == kRemoteDisconnect) {
          thread.rules->releaseAll();
        }
        return 0;
      case WM_TIMER:
        if (wParam == kSessionNoticeTimer) {
          KillTimer(window, kSessionNoticeTimer);
          registerSessionNotices(thread);
          return 0;
        }
        break;
      case kWitnessAnswered:
        witnessAnswered(thread, wParam != 0, reinterpret_cast<HHOOK>(lParam));
        return 0;
      case kActivation:
        activationChanged(thread, wParam != 0);
        return 0;
      case kForgetView: {
        std::unique_ptr<std::shared_ptr<ForgetRequest>> request(
            reinterpret_cast<std::shared_ptr<ForgetRequest>*>(lParam));
        thread.rules->forget((*request)->view);
        (*request)->done.set_value();
        return 0;
      }
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Notifications are sent to the registered window itself, not broadcast, so a message-only
// window gets them and shows up nowhere.
HWND makeHookWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = hookWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kKeyHookWindowClass;
  RegisterClassW(&windowClass);  // fails harmlessly for a second hook thread of a test
  return CreateWindowExW(0, kKeyHookWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

void runKeyHookThread(const HookThreadSetup& setup, KeyRules& rules) {
  // Windows removes a hook whose thread answers too late (LowLevelHooksTimeout), and on a busy
  // machine a normal thread can wait that long for the processor. This thread only ever runs
  // for the few microseconds of one event, so the highest priority costs the others nothing.
  // (The time-out is the LowLevelKeyboardProc documentation's; wincheck reports its value.)
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  HookThread thread;
  thread.setup = &setup;
  thread.rules = &rules;
  thread.window = makeHookWindow();
  hookThread = &thread;
  thread.current = setHook(thread);
  if (thread.current == nullptr) {
    const DWORD error = GetLastError();
    core::logf("Tastatur-Hook nicht möglich: %v", core::win::errorText(error));
    hookThread = nullptr;
    if (thread.window != nullptr) DestroyWindow(thread.window);
    if (setup.installed) setup.installed(false);
    return;
  }
  installedHook.store(thread.current);
  registerSessionNotices(thread);
  const HWINEVENTHOOK desktopEvents = SetWinEventHook(kDesktopSwitch, kDesktopSwitch, nullptr,
                                                      desktopSwitched, 0, 0, kOutOfContext);
  hookWindow.store(thread.window);
  rules.releaseAll();
  if (setup.installed) setup.installed(true);
  // Only the thread's own window needs its messages dispatched; Windows calls the hook
  // procedure while the thread waits here.
  MSG message;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    if (message.hwnd != nullptr) DispatchMessageW(&message);
  }
  // Only a test's thread ends this way; the program's stays for the life of the process.
  hookWindow.store(nullptr);
  installedHook.store(nullptr);
  KillTimer(thread.window, kSessionNoticeTimer);
  if (thread.sessionNotes) wtsApi().unregisterNotification(thread.window);
  if (desktopEvents != nullptr) UnhookWinEvent(desktopEvents);
  if (thread.witness != nullptr) UnhookWindowsHookEx(thread.witness);
  UnhookWindowsHookEx(thread.current);
  hookThread = nullptr;
  DestroyWindow(thread.window);
}

HHOOK installedKeyHook() { return installedHook.load(); }

// foregroundSession is bridge::foregroundSession (src/bridge/session_windows.cpp): only a
// trusted document of the session window in front (browserview/document_view.h).
std::shared_ptr<browserview::BrowserView> sessionTakingKeys(ForegroundSession foregroundSession) {
  std::shared_ptr<browserview::BrowserView> view = foregroundSession();
  if (view && browserview::win::crashMessageShown(reinterpret_cast<HWND>(view->nativeWindow()))) {
    return nullptr;
  }
  return view;
}

void installKeyMenuFilter() {
  browserview::win::setKeyMenuFilter([](HWND) { return altMenuGuard.takeMenu(); });
}

// The windows tell their own activation on their own threads (WM_ACTIVATE, also when another
// program's window takes the front); the hook thread hears of it by a posted message, so no
// window waits for it and it feeds the rules on its own thread.
void installActivationListener() {
  browserview::win::setActivationListener([](HWND, bool active) {
    if (const HWND window = hookWindow.load()) PostMessageW(window, kActivation, active ? 1 : 0, 0);
  });
}

void forgetSessionView(const std::weak_ptr<browserview::BrowserView>& view) {
  const HWND window = hookWindow.load();
  if (window == nullptr) return;  // no hook thread: nothing there holds a view
  auto request = std::make_shared<ForgetRequest>();
  request->view = view;
  std::future<void> done = request->done.get_future();
  auto* message = new std::shared_ptr<ForgetRequest>(request);
  if (!PostMessageW(window, kForgetView, 0, reinterpret_cast<LPARAM>(message))) {
    delete message;
    return;
  }
  // The hook thread answers within microseconds unless it has ended (a test's hook thread).
  (void)done.wait_for(std::chrono::seconds(5));
}

void startKeyHook(ForegroundSession foregroundSession) {
  static bool started = false;
  if (started || foregroundSession == nullptr) return;
  started = true;
  // Lives as long as the process: the hook is never removed.
  auto* rules = new KeyRules(KeyContext{
      [foregroundSession] { return sessionTakingKeys(foregroundSession); },
      [] { return (static_cast<unsigned short>(GetAsyncKeyState(VK_CONTROL)) & 0x8000u) != 0; }});
  auto* setup = new HookThreadSetup;
  setup->sessionInFront = [foregroundSession] {
    return sessionTakingKeys(foregroundSession) != nullptr;
  };
  installKeyMenuFilter();
  installActivationListener();
  std::thread([rules, setup] { runKeyHookThread(*setup, *rules); }).detach();
}

void prepareSessionView(browserview::BrowserView&, const std::string&) {}

}  // namespace keys
