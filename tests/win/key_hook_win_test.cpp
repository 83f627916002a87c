// The key hook against the system's own input, under Wine: the hook installs, events sent with
// SendInput reach the rules, what the rules withhold never reaches a focused window of another
// thread, held keys end when the foreground changes or the session locks, the hook is set anew
// for a session window and says so once when the old one was gone, the window menu of an Alt
// release after a withheld key stays shut, and a failed installation writes its log line.
//
// Wine sets no LLKHF_ALTDOWN flag on injected keys (the message is WM_SYSKEYDOWN all the same),
// so Alt+Tab and Alt+Esc cannot be shown here: Tab and Esc arrive without a name and pass on.
// The Alt flag's rules are in the portable table test; here Ctrl+Esc (Ctrl's state read through
// GetAsyncKeyState) and the Windows keys show the hook's path end to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browserview/webview2/crash_message_win.h"
#include "browserview/webview2/host_window_win.h"
#include "core/win32_win.h"
#include "fake_view.h"
#include "keys/hook_win.h"
#include "scoped_log.h"
#include "temp_folder.h"

namespace {

constexpr int kLowLevelKeyboardHook = 13;
constexpr UINT kSessionChange = 0x02B1;  // WM_WTSSESSION_CHANGE
constexpr WORD kMarker = 'Z';            // a key the rules never name: it always passes on

// A session window's view: the hook thread only posts; the tasks run later on the window's thread
// (here: the test's thread, when it lets them).
class SessionView : public testsupport::FakeView {
 public:
  using FakeView::FakeView;
  // Runs what was posted, as the window's thread would, and returns the page's script calls.
  std::vector<std::string> scripts() {
    runPosted();
    return argumentsOf("eval");
  }
};

// `held`: the modifiers the call carries, as letters: "acsm" is Alt, Ctrl, Shift and Meta.
std::string script(const char* state, const char* name, std::string_view held = "") {
  const auto flag = [held](char letter) {
    return held.find(letter) != std::string_view::npos ? "true" : "false";
  };
  return std::string("window.veskKey && window.veskKey(\"") + state + "\", \"" + name +
         "\", {alt: " + flag('a') + ", ctrl: " + flag('c') + ", shift: " + flag('s') +
         ", meta: " + flag('m') + "})";
}

// Key messages of the focused window, in order: "down 91", "up 27", ...
std::vector<std::string>* windowKeys = nullptr;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (windowKeys != nullptr) {
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
      windowKeys->push_back("down " + std::to_string(wParam));
    } else if (message == WM_KEYUP || message == WM_SYSKEYUP) {
      windowKeys->push_back("up " + std::to_string(wParam));
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The session table of these tests: the session page is in front while `sessionInFront` holds
// or while `sessionWindow` is the system's foreground window.
std::atomic<bool> sessionInFront{false};
std::atomic<HWND> sessionWindow{nullptr};
std::mutex sessionMu;
std::shared_ptr<SessionView> session;

std::shared_ptr<browserview::BrowserView> foregroundSession() {
  const HWND window = sessionWindow.load();
  if (!sessionInFront && (window == nullptr || GetForegroundWindow() != window)) return nullptr;
  std::lock_guard<std::mutex> lock(sessionMu);
  return session;
}

std::shared_ptr<SessionView> currentSession() {
  std::lock_guard<std::mutex> lock(sessionMu);
  return session;
}

void replaceSession(std::shared_ptr<SessionView> view) {
  std::lock_guard<std::mutex> lock(sessionMu);
  session = std::move(view);
}

// Handles this thread's messages until `done` holds; false when it did not within 10 s.
template <class Done>
bool pumpUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
  return true;
}

// The client of a browser host window (the session window of these tests): records the window
// menus that reach it and keeps them shut (the system's menu loop would hold the test's
// thread), and puts its key messages into the test's record.
class HostClient final : public browserview::win::WindowClient {
 public:
  std::optional<LRESULT> handleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU) {
      menus.push_back(static_cast<int>(lParam));
      return 0;
    }
    // The key messages go to the test's record, as those of the test's own windows.
    if (windowKeys != nullptr && message >= WM_KEYDOWN && message <= WM_SYSKEYUP) {
      const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      if (down || message == WM_KEYUP || message == WM_SYSKEYUP) {
        windowKeys->push_back((down ? "down " : "up ") + std::to_string(wParam));
      }
    }
    return std::nullopt;
  }
  std::vector<int> menus;  // the character of each
};

// The hook on a thread of its own, as startKeyHook starts it; ended through its message queue.
class KeyHookTest : public testing::Test {
 protected:
  void SetUp() override {
    replaceSession(std::make_shared<SessionView>());
    sessionInFront = false;
    sessionWindow = nullptr;
    windowKeys = &keys_;
    keys::installActivationListener();
    keys::installKeyMenuFilter();
    log_.emplace(testsupport::utf8Of(logFolder_.path() / "techniker.log"));

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VeskKeyHookTest";
    RegisterClassW(&windowClass);
    window_ =
        CreateWindowExW(0, L"VeskKeyHookTest", L"Tasten", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                        300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr) << GetLastError();
    SetForegroundWindow(window_);
    SetFocus(window_);

    std::promise<bool> installed;
    auto outcome = installed.get_future();
    setup_.sessionInFront = [] { return foregroundSession() != nullptr; };
    setup_.installed = [&installed](bool ok) { installed.set_value(ok); };
    hookThread_ = std::thread([this] {
      hookThreadId_ = GetCurrentThreadId();
      keys::runKeyHookThread(setup_, rules_);
    });
    ASSERT_TRUE(outcome.get()) << "the hook did not install";

    // Events sent right after the installation can reach the window before the hook thread
    // serves them (seen under Wine on a busy machine). So a first Windows key goes to the
    // session page before the test begins: from then on the hook is seen to work.
    sessionInFront = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (currentSession()->scripts().empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the hook never got an event";
      send(VK_RWIN, false);
      send(VK_RWIN, true);
      windowReceived();
    }
    sessionInFront = false;
    windowReceived();
    replaceSession(std::make_shared<SessionView>());
  }

  void TearDown() override {
    if (hookThread_.joinable()) {
      PostThreadMessageW(hookThreadId_, WM_QUIT, 0, 0);
      hookThread_.join();
    }
    windowKeys = nullptr;
    sessionWindow = nullptr;
    for (HWND window : {window_, other_, host_}) {
      if (window != nullptr) DestroyWindow(window);
    }
    replaceSession(nullptr);
    log_.reset();
  }

  // A window of the browser host, shown: the session window (its activation reaches the hook
  // thread as the program's windows' does).
  HWND sessionHost() {
    if (host_ == nullptr) {
      browserview::ViewOptions options;
      options.title = "Sitzung";
      options.width = 400;
      options.height = 300;
      host_ = browserview::win::createHostWindow(options, &hostClient_);
      if (host_ != nullptr) ShowWindow(host_, SW_SHOW);
    }
    sessionWindow = host_;
    return host_;
  }

  // A second top-level window of the test's class, not a session window.
  HWND otherWindow() {
    if (other_ == nullptr) {
      other_ =
          CreateWindowExW(0, L"VeskKeyHookTest", L"Andere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400,
                          10, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    return other_;
  }

  // Brings `window` to the front with the keyboard focus, as a click would.
  static void bringToFront(HWND window) {
    SetForegroundWindow(window);
    SetFocus(window);
    ASSERT_TRUE(pumpUntil([window] { return GetForegroundWindow() == window; }));
  }

  std::string logText() { return testsupport::fileContent(logFolder_.path() / "techniker.log"); }

  static void send(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
  }

  // What the window got of everything sent since the last call: the marker key goes last, and
  // once its key-up arrived every earlier event has been decided.
  std::vector<std::string> windowReceived() {
    send(kMarker, false);
    send(kMarker, true);
    const std::string end = "up " + std::to_string(kMarker);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (keys_.empty() || keys_.back() != end) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the marker key never reached the window";
        break;
      }
      Sleep(10);
    }
    std::vector<std::string> got = std::move(keys_);
    keys_.clear();
    if (got.size() >= 2) got.resize(got.size() - 2);
    return got;
  }

  keys::KeyRules rules_{keys::KeyContext{
      foregroundSession,
      [] { return (static_cast<unsigned short>(GetAsyncKeyState(VK_CONTROL)) & 0x8000u) != 0; }}};
  testsupport::TempFolder logFolder_{"key-hook-log"};
  std::optional<testsupport::ScopedLogDestination> log_;
  keys::HookThreadSetup setup_;
  HWND window_ = nullptr;
  HWND other_ = nullptr;
  HostClient hostClient_;
  HWND host_ = nullptr;
  std::vector<std::string> keys_;
  std::thread hookThread_;
  DWORD hookThreadId_ = 0;
};

TEST_F(KeyHookTest, WindowsKeysAndCtrlEscGoToTheSessionPageAndNotToTheWindow) {
  sessionInFront = true;
  send(VK_LWIN, false);
  send(VK_LWIN, true);
  send(VK_RWIN, false);
  send(VK_RWIN, true);
  send(VK_CONTROL, false);
  send(VK_ESCAPE, false);
  send(VK_ESCAPE, true);
  send(VK_CONTROL, true);
  // Ctrl is no system key: it passes on; the rest never reaches the window.
  EXPECT_EQ(windowReceived(), (std::vector<std::string>{"down 17", "up 17"}));
  EXPECT_EQ(currentSession()->scripts(),
            (std::vector<std::string>{script("down", "MetaLeft", "m"), script("up", "MetaLeft"),
                                      script("down", "MetaRight", "m"), script("up", "MetaRight"),
                                      script("down", "Escape", "c"), script("up", "Escape", "c")}));
}

// The modifiers are the hook's own view of the keys it saw, the generic and the left and right
// codes alike; Alt counts without the Alt flag, which Wine never sets on injected keys. A burst
// of chords reaches the page in the order it was sent, each call with the state of its moment.
TEST_F(KeyHookTest, EveryForwardedKeyCarriesTheModifiersOfItsMoment) {
  struct Event {
    WORD vk;
    bool up;
  };
  const Event burst[] = {
      {VK_LCONTROL, false}, {VK_LWIN, false},     {VK_LWIN, true},    {VK_LCONTROL, true},
      {VK_SHIFT, false},    {VK_MENU, false},     {VK_RWIN, false},   {VK_RWIN, true},
      {VK_MENU, true},      {VK_RCONTROL, false}, {VK_ESCAPE, false}, {VK_SHIFT, true},
      {VK_ESCAPE, true},    {VK_RCONTROL, true},  {VK_LWIN, false},   {VK_RMENU, false},
      {VK_LWIN, true},      {VK_RMENU, true},
  };
  sessionInFront = true;
  for (const Event& event : burst) send(event.vk, event.up);
  windowReceived();
  EXPECT_EQ(
      currentSession()->scripts(),
      (std::vector<std::string>{script("down", "MetaLeft", "cm"), script("up", "MetaLeft", "c"),
                                script("down", "MetaRight", "asm"), script("up", "MetaRight", "as"),
                                script("down", "Escape", "cs"), script("up", "Escape", "c"),
                                script("down", "MetaLeft", "m"), script("up", "MetaLeft", "a")}));
}

TEST_F(KeyHookTest, EverythingPassesOnWithNoSessionWindowInFront) {
  send(VK_RWIN, false);
  send(VK_RWIN, true);
  send(VK_CONTROL, false);
  send(VK_ESCAPE, false);
  send(VK_ESCAPE, true);
  send(VK_CONTROL, true);
  EXPECT_EQ(windowReceived(),
            (std::vector<std::string>{"down 92", "up 92", "down 17", "down 27", "up 27", "up 17"}));
  EXPECT_TRUE(currentSession()->scripts().empty());
}

// The key-up goes where its key-down went, whatever is in front by then.
TEST_F(KeyHookTest, KeyUpFollowsItsKeyDownAcrossAForegroundChange) {
  sessionInFront = true;
  send(VK_LWIN, false);
  sessionInFront = false;
  send(VK_LWIN, true);
  send(VK_RWIN, false);  // went to the system: so does its key-up
  sessionInFront = true;
  send(VK_RWIN, true);
  EXPECT_EQ(windowReceived(), (std::vector<std::string>{"down 92", "up 92"}));
  EXPECT_EQ(currentSession()->scripts(),
            (std::vector<std::string>{script("down", "MetaLeft", "m"), script("up", "MetaLeft")}));
}

// The foreground leaves the session window while the page holds a Windows key: the page gets
// its key-up at once, and the key's own key-up later reaches neither the page nor the window.
TEST_F(KeyHookTest, ForegroundLeavingTheSessionWindowEndsTheKeysItsPageHolds) {
  ASSERT_NE(sessionHost(), nullptr);
  bringToFront(host_);
  send(VK_LWIN, false);
  EXPECT_TRUE(windowReceived().empty());
  const std::shared_ptr<SessionView> page = currentSession();
  EXPECT_EQ(page->scripts(), (std::vector<std::string>{script("down", "MetaLeft", "m")}));

  bringToFront(otherWindow());
  EXPECT_TRUE(pumpUntil([&] { return page->scripts().size() == 2; }))
      << "no key-up after the foreground moved";
  send(VK_LWIN, true);
  EXPECT_TRUE(windowReceived().empty());
  EXPECT_EQ(page->scripts(),
            (std::vector<std::string>{script("down", "MetaLeft", "m"), script("up", "MetaLeft")}));
}

// Wine cannot lock a session nor take it to another machine: the notification is sent to the
// hook's window as the system sends it to a registered window.
TEST_F(KeyHookTest, SessionLockAndDisconnectEndTheKeysAPageHolds) {
  const HWND hookWindow = FindWindowExW(HWND_MESSAGE, nullptr, keys::kKeyHookWindowClass, nullptr);
  ASSERT_NE(hookWindow, nullptr);
  const struct {
    WPARAM change;
    bool ends;
  } cases[] = {
      {0x7, true},   // WTS_SESSION_LOCK
      {0x2, true},   // WTS_CONSOLE_DISCONNECT
      {0x4, true},   // WTS_REMOTE_DISCONNECT
      {0x8, false},  // WTS_SESSION_UNLOCK
      {0x5, false},  // WTS_SESSION_LOGON
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    replaceSession(std::make_shared<SessionView>());
    const std::shared_ptr<SessionView> page = currentSession();
    sessionInFront = true;
    send(VK_RWIN, false);
    windowReceived();
    // Sent, so the hook thread has handled it when this returns.
    SendMessageW(hookWindow, kSessionChange, c.change, 1);
    EXPECT_EQ(page->scripts().size(), c.ends ? 2u : 1u);
    send(VK_RWIN, true);
    EXPECT_TRUE(windowReceived().empty());
    // Ended by the notification, the key's own key-up is only withheld; otherwise it is the
    // key-up the page gets. Either way the page has one pair.
    EXPECT_EQ(page->scripts(), (std::vector<std::string>{script("down", "MetaRight", "m"),
                                                         script("up", "MetaRight")}));
    EXPECT_EQ(rules_.held(VK_RWIN), keys::KeyRules::Held::none);
    sessionInFront = false;
  }
}

// Wine switches no desktops: the switch is announced here as the system announces it to
// out-of-context event hooks. A key the page holds ends at once; its own key-up, should it still
// come, is only withheld.
TEST_F(KeyHookTest, ADesktopSwitchEndsTheKeysAPageHolds) {
  replaceSession(std::make_shared<SessionView>());
  const std::shared_ptr<SessionView> page = currentSession();
  sessionInFront = true;
  send(VK_LWIN, false);
  windowReceived();
  ASSERT_EQ(page->scripts(), (std::vector<std::string>{script("down", "MetaLeft", "m")}));
  NotifyWinEvent(EVENT_SYSTEM_DESKTOPSWITCH, GetDesktopWindow(), OBJID_WINDOW, CHILDID_SELF);
  EXPECT_TRUE(pumpUntil([&] { return page->scripts().size() == 2; }))
      << "no key-up after the desktop switched";
  send(VK_LWIN, true);
  EXPECT_TRUE(windowReceived().empty());
  EXPECT_EQ(page->scripts(),
            (std::vector<std::string>{script("down", "MetaLeft", "m"), script("up", "MetaLeft")}));
  sessionInFront = false;
}

// A hook that Windows removed behind the program's back (as after a time-out; here the test
// removes it) comes back when a session window comes to the front, and the log says so once.
TEST_F(KeyHookTest, SessionWindowInFrontSetsTheHookAnewAndTellsWhenTheOldOneWasGone) {
  ASSERT_NE(sessionHost(), nullptr);
  bringToFront(otherWindow());
  const HHOOK first = keys::installedKeyHook();
  ASSERT_NE(first, nullptr);

  // Renewed while the old hook still works: the keys go on, and nothing is logged.
  bringToFront(host_);
  EXPECT_TRUE(pumpUntil([&] { return keys::installedKeyHook() != first; }));
  send(VK_LWIN, false);
  send(VK_LWIN, true);
  EXPECT_TRUE(windowReceived().empty());
  EXPECT_EQ(currentSession()->scripts(),
            (std::vector<std::string>{script("down", "MetaLeft", "m"), script("up", "MetaLeft")}));
  EXPECT_EQ(logText().find("Tastatur-Hook neu gesetzt"), std::string::npos) << logText();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    bringToFront(otherWindow());
    const HHOOK gone = keys::installedKeyHook();
    ASSERT_TRUE(UnhookWindowsHookEx(gone));
    send(VK_LWIN, false);
    send(VK_LWIN, true);
    EXPECT_EQ(windowReceived(), (std::vector<std::string>{"down 91", "up 91"}))
        << "the hook still works after its removal";
    bringToFront(host_);
    EXPECT_TRUE(pumpUntil([&] { return keys::installedKeyHook() != gone; }));
    replaceSession(std::make_shared<SessionView>());
    send(VK_LWIN, false);
    send(VK_LWIN, true);
    EXPECT_TRUE(windowReceived().empty());
    EXPECT_EQ(currentSession()->scripts().size(), 2u);
  }
  // The second removal, within the minute, is not logged again.
  const std::string log = logText();
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Tastatur-Hook neu gesetzt\n)")))
      << log;
}

TEST_F(KeyHookTest, AltReleaseAfterAWithheldKeyOpensNoWindowMenu) {
  ASSERT_NE(sessionHost(), nullptr);
  bringToFront(host_);

  struct Key {
    WORD vk;
    bool up;
  };
  const struct {
    const char* name;
    std::vector<Key> keys;
    std::vector<int> menus;
  } cases[] = {
      {"Alt alone", {{VK_MENU, false}, {VK_MENU, true}}, {0}},
      {"Alt with a withheld Windows key",
       {{VK_MENU, false}, {VK_LWIN, false}, {VK_LWIN, true}, {VK_MENU, true}},
       {}},
      {"Alt alone right after", {{VK_MENU, false}, {VK_MENU, true}}, {0}},
      {"withheld key before Alt",
       {{VK_RWIN, false}, {VK_RWIN, true}, {VK_MENU, false}, {VK_MENU, true}},
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostClient_.menus.clear();
    for (const Key& key : c.keys) send(key.vk, key.up);
    windowReceived();
    // The menu, where the system opens one, is sent while the Alt key-up is handled.
    EXPECT_EQ(hostClient_.menus, c.menus);
  }
}

TEST_F(KeyHookTest, SessionWindowShowingTheCrashMessageTakesNoKeys) {
  replaceSession(
      std::make_shared<SessionView>(reinterpret_cast<browserview::NativeWindow>(window_)));
  sessionInFront = true;
  browserview::win::CrashMessage message(window_);
  const struct {
    bool shown;
    bool takesKeys;
  } cases[] = {{false, true}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    if (c.shown) {
      message.show(false);
    } else {
      message.hide();
    }
    EXPECT_EQ(keys::sessionTakingKeys(foregroundSession) != nullptr, c.takesKeys);
  }
}

// The view a key went to is dropped by its own thread while the hook thread still uses it: once
// forgotten by the capture, the view is released on its own thread, never on the hook's.
class ClosingView : public SessionView {
 public:
  ~ClosingView() override { releasedOn = GetCurrentThreadId(); }
  // The hook thread posts here: the window's thread closes meanwhile, and the hook takes its
  // time before it lets go.
  void post(std::function<void()> task) override {
    SessionView::post(std::move(task));
    if (posts++ == 0) {
      inPost.set_value();
      Sleep(300);
    }
  }
  static inline std::atomic<DWORD> releasedOn{0};
  std::promise<void> inPost;
  std::atomic<int> posts{0};
};

TEST_F(KeyHookTest, ClosedViewIsReleasedOnItsOwnThread) {
  auto view = std::make_shared<ClosingView>();
  std::future<void> inPost = view->inPost.get_future();
  replaceSession(view);
  sessionInFront = true;
  ClosingView::releasedOn = 0;
  // The window's thread: SendInput waits for the hook, so the closing runs beside it.
  std::atomic<DWORD> windowThread{0};
  std::thread closing([&windowThread, &inPost, view = std::move(view)]() mutable {
    windowThread = GetCurrentThreadId();
    if (inPost.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
    // What the window's thread does once its window has closed.
    replaceSession(nullptr);
    keys::forgetSessionView(view);
    view.reset();
  });
  send(VK_LWIN, false);
  closing.join();
  EXPECT_NE(ClosingView::releasedOn.load(), hookThreadId_);
  EXPECT_EQ(ClosingView::releasedOn.load(), windowThread.load());
  sessionInFront = false;
  send(VK_LWIN, true);
  // The key ended without a page: its key-up is withheld.
  EXPECT_TRUE(windowReceived().empty());
}

TEST(KeyHook, FailedInstallationWritesTheLogLineAndEndsTheThread) {
  testsupport::TempFolder folder("key-hook");
  const std::filesystem::path path = folder.path() / "techniker.log";
  std::optional<testsupport::ScopedLogDestination> destination(std::in_place,
                                                               testsupport::utf8Of(path));

  // No such hook type: the system refuses it, and says why.
  constexpr int kNoHookType = -100;
  SetLastError(0);
  ASSERT_EQ(SetWindowsHookExW(
                kNoHookType, [](int, WPARAM, LPARAM) -> LRESULT { return 0; },
                GetModuleHandleW(nullptr), 0),
            nullptr);
  const DWORD lastError = GetLastError();

  keys::KeyRules rules(keys::KeyContext{});
  bool reported = true;
  keys::HookThreadSetup setup;
  setup.hookType = kNoHookType;
  setup.installed = [&](bool ok) { reported = ok; };
  std::thread thread([&] { keys::runKeyHookThread(setup, rules); });
  thread.join();  // the thread ends by itself
  EXPECT_FALSE(reported);

  destination.reset();  // closes the file, which Windows would not remove while it is open
  const std::string content = testsupport::fileContent(path);
  const std::string text = core::win::errorText(lastError);
  EXPECT_NE(lastError, 0u);
  EXPECT_TRUE(
      std::regex_match(content, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Tastatur-Hook nicht )"
                                           "möglich: ([^\r\n]+)\n")))
      << content;
  EXPECT_NE(content.find("Tastatur-Hook nicht möglich: " + text + "\n"), std::string::npos)
      << content;
}

TEST(ErrorText, SystemTextWithoutLineBreaksOrTheCodeWhereThereIsNone) {
  const std::string known = core::win::errorText(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(known.empty());
  EXPECT_EQ(known.find_first_of("\r\n"), std::string::npos) << known;
  EXPECT_EQ(known.rfind("winapi error #", 0), std::string::npos) << known;
  // A code the system has no text for.
  EXPECT_EQ(core::win::errorText(0x2000FFFF), "winapi error #536936447");
}

}  // namespace
