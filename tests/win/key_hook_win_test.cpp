// The key hook against the system's own input, under Wine: the hook installs, events sent with
// SendInput reach the rules, what the rules withhold never reaches a focused window of another
// thread, and a failed installation writes its log line.
//
// Wine sets no LLKHF_ALTDOWN flag on injected keys (the message is WM_SYSKEYDOWN all the same),
// so Alt+Tab and Alt+Esc cannot be shown here: Tab and Esc arrive without a name and pass on.
// The Alt flag's rules are in the portable table test; here Ctrl+Esc (Ctrl's state read through
// GetAsyncKeyState) and the Windows keys show the hook's path end to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/win32_win.h"
#include "fake_view.h"
#include "keys/hook_win.h"
#include "scoped_log.h"
#include "temp_folder.h"

namespace {

constexpr int kLowLevelKeyboardHook = 13;
constexpr WORD kMarker = 'Z';  // a key the rules never name: it always passes on

// A session window's view: the hook thread only posts; the tasks run later on the window's thread
// (here: the test's thread, when it lets them).
class SessionView : public testsupport::FakeView {
 public:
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

std::atomic<bool> sessionInFront{false};
std::shared_ptr<SessionView> session;

std::shared_ptr<browserview::BrowserView> foregroundSession() {
  return sessionInFront ? session : nullptr;
}

// The hook on a thread of its own, as startKeyHook starts it; ended through its message queue.
class KeyHookTest : public testing::Test {
 protected:
  void SetUp() override {
    session = std::make_shared<SessionView>();
    sessionInFront = false;
    windowKeys = &keys_;

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VeskKeyHookTest";
    RegisterClassW(&windowClass);
    window_ =
        CreateWindowExW(0, L"VeskKeyHookTest", L"Tasten", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                        300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    SetForegroundWindow(window_);
    SetFocus(window_);

    std::promise<bool> installed;
    auto outcome = installed.get_future();
    hookThread_ = std::thread([this, &installed] {
      hookThreadId_ = GetCurrentThreadId();
      keys::runKeyHookThread(kLowLevelKeyboardHook, rules_,
                             [&installed](bool ok) { installed.set_value(ok); });
    });
    ASSERT_TRUE(outcome.get()) << "the hook did not install";

    // Events sent right after the installation can reach the window before the hook thread
    // serves them (seen under Wine on a busy machine). So a first Windows key goes to the
    // session page before the test begins: from then on the hook is seen to work.
    sessionInFront = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session->scripts().empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the hook never got an event";
      send(VK_RWIN, false);
      send(VK_RWIN, true);
      windowReceived();
    }
    sessionInFront = false;
    windowReceived();
    session = std::make_shared<SessionView>();
  }

  void TearDown() override {
    if (hookThread_.joinable()) {
      PostThreadMessageW(hookThreadId_, WM_QUIT, 0, 0);
      hookThread_.join();
    }
    windowKeys = nullptr;
    if (window_ != nullptr) DestroyWindow(window_);
    session.reset();
  }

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
  HWND window_ = nullptr;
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
  EXPECT_EQ(session->scripts(),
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
      session->scripts(),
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
  EXPECT_TRUE(session->scripts().empty());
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
  EXPECT_EQ(session->scripts(),
            (std::vector<std::string>{script("down", "MetaLeft", "m"), script("up", "MetaLeft")}));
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
                kNoHookType, [](int, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr, 0),
            nullptr);
  const DWORD lastError = GetLastError();

  keys::KeyRules rules(keys::KeyContext{});
  bool reported = true;
  std::thread thread(
      [&] { keys::runKeyHookThread(kNoHookType, rules, [&](bool ok) { reported = ok; }); });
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
