// The program's own key hook and key rules, started as the program starts them, with a session
// window in the session table: keys fed by SendInput must reach its page as "down"/"up" pairs
// while the window stays in front and no window menu opens, and a lock of the session must end
// a key the page holds.
// What it checks is the hook of src/keys/hook_win.cpp on a real desktop.
// The session window is a window of the program's browser host whose view records the scripts
// it is asked to run instead of running them in a browser: what is checked is the capture, not
// the browser.

#include "key_checks_win.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/session_windows.h"
#include "browserview/webview2/host_window_win.h"
#include "check_view_win.h"
#include "core/win32_win.h"
#include "keys/hook_win.h"
#include "keys/key_hook.h"

namespace wincheck {
namespace {

constexpr UINT kRunPosted = WM_APP + 0x60;
constexpr UINT kSessionChange = 0x02B1;  // WM_WTSSESSION_CHANGE
constexpr WPARAM kSessionLock = 0x7;     // WTS_SESSION_LOCK

// A session window's view whose page is a record of scripts. Posted tasks run on the window's
// thread, from its message queue, in order, as the program's views run them.
class RecordingView final : public browserview::BrowserView,
                            public browserview::win::WindowClient,
                            public std::enable_shared_from_this<RecordingView> {
 public:
  bool open() {
    browserview::ViewOptions options;
    options.title = "wincheck Sitzung";
    options.width = 500;
    options.height = 300;
    window_ = browserview::win::createHostWindow(options, this);
    if (window_ == nullptr) return false;
    ShowWindow(window_, SW_SHOW);
    return true;
  }
  ~RecordingView() override {
    if (window_ != nullptr) {
      browserview::win::detachHostWindow(window_);
      DestroyWindow(window_);
    }
  }

  // Only what the key capture uses does anything here.
  void addStartupScript(std::string) override {}
  void bind(std::string, browserview::BoundFunction) override {}
  void navigate(std::string) override {}
  void run() override {}
  void setTitle(std::string) override {}
  void restrictCallsToOrigin(std::string) override {}
  // Its one document is always the trusted one: there is no page to navigate away.
  std::shared_ptr<browserview::BrowserView> trustedDocument() override {
    return shared_from_this();
  }
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    PostMessageW(window_, kRunPosted, 0, 0);
  }
  void eval(std::string script) override { scripts_.push_back(std::move(script)); }
  browserview::NativeWindow nativeWindow() const override {
    return reinterpret_cast<browserview::NativeWindow>(window_);
  }

  std::optional<LRESULT> handleMessage(HWND, UINT message, WPARAM wParam, LPARAM) override {
    // A window menu the host let through: counted, and kept shut so the checks go on.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU) {
      ++menus;
      return 0;
    }
    if (message != kRunPosted) return std::nullopt;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return 0;
  }

  HWND window() const { return window_; }
  // The page's calls so far, as "down Tab"; the window's thread only.
  std::vector<std::string> calls() const {
    std::vector<std::string> calls;
    for (const std::string& script : scripts_) {
      // window.veskKey && window.veskKey("down", "Tab", {alt: true, ...}): direction and name.
      const size_t first = script.find("(\"");
      const size_t middle = script.find("\", \"", first);
      const size_t last = middle == std::string::npos ? middle : script.find('"', middle + 4);
      if (first == std::string::npos || middle == std::string::npos || last == std::string::npos) {
        calls.push_back(script);
        continue;
      }
      calls.push_back(script.substr(first + 2, middle - first - 2) + " " +
                      script.substr(middle + 4, last - middle - 4));
    }
    return calls;
  }
  void clear() {
    scripts_.clear();
    menus = 0;
  }
  int menus = 0;  // window menus that reached the window

 private:
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::string> scripts_;
};

struct Stroke {
  WORD vk;
  bool up;
};

void sendKeys(const std::vector<Stroke>& strokes) {
  std::vector<INPUT> inputs;
  for (const Stroke& stroke : strokes) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = stroke.vk;
    input.ki.dwFlags = stroke.up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "nichts" : text;
}

// HKCU\Control Panel\Desktop\LowLevelHooksTimeout: how long Windows waits for a low-level hook
// before it passes the event on (and, since Windows 7, removes the hook without a word).
std::string hooksTimeout() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return "nicht lesbar";
  }
  BYTE data[64] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  DWORD type = 0;
  const LONG result = RegQueryValueExW(key, L"LowLevelHooksTimeout", nullptr, &type, data, &size);
  RegCloseKey(key);
  if (result == ERROR_FILE_NOT_FOUND) return "nicht gesetzt (Vorgabe des Systems)";
  if (result != ERROR_SUCCESS) return "nicht lesbar";
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD value = 0;
    memcpy(&value, data, sizeof value);
    return std::to_string(value) + " ms";
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    return core::win::fromWide(reinterpret_cast<const wchar_t*>(data)) + " ms (Text)";
  }
  return "unbekannter Typ " + std::to_string(type);
}

std::shared_ptr<RecordingView> sessionView;
std::shared_ptr<browserview::BrowserView> foreground() { return bridge::foregroundSession(); }

}  // namespace

void checkSessionKeys(const KeyCheckReport& report) {
  report.line("Info LowLevelHooksTimeout: " + hooksTimeout());
  const char* const combinations[] = {"Sitzungstaste Alt+Tab", "Sitzungstaste Alt+Esc",
                                      "Sitzungstaste Strg+Esc", "Sitzungstaste Win links",
                                      "Gesperrte Sitzung"};
  sessionView = std::make_shared<RecordingView>();
  if (!sessionView->open()) {
    for (const char* name : combinations) {
      report.check(name, false, "kein Fenster: " + core::win::errorText(GetLastError()));
    }
    return;
  }
  RecordingView& view = *sessionView;
  bridge::registerSessionWindow(sessionView);
  keys::startKeyHook(foreground);
  SetForegroundWindow(view.window());
  // Keys sent right after the hook went in can pass it by: the hook is in place once one key
  // reached the page.
  const bool ready = pumpUntil(
      [&] {
        if (!view.calls().empty()) return true;
        sendKeys({{VK_RWIN, false}, {VK_RWIN, true}});
        pump(100);
        return !view.calls().empty();
      },
      10000);
  pump(200);
  view.clear();

  const struct {
    const char* name;
    std::vector<Stroke> strokes;
    std::vector<std::string> expected;
    bool needsAltFlag;
  } cases[] = {
      {combinations[0],
       {{VK_MENU, false}, {VK_TAB, false}, {VK_TAB, true}, {VK_MENU, true}},
       {"down Tab", "up Tab"},
       true},
      {combinations[1],
       {{VK_MENU, false}, {VK_ESCAPE, false}, {VK_ESCAPE, true}, {VK_MENU, true}},
       {"down Escape", "up Escape"},
       true},
      {combinations[2],
       {{VK_CONTROL, false}, {VK_ESCAPE, false}, {VK_ESCAPE, true}, {VK_CONTROL, true}},
       {"down Escape", "up Escape"},
       false},
      {combinations[3],
       {{VK_LWIN, false}, {VK_LWIN, true}},
       {"down MetaLeft", "up MetaLeft"},
       false},
  };
  for (const auto& c : cases) {
    if (!ready) {
      report.check(c.name, false, "der Hook hat keine Taste an die Seite gegeben");
      continue;
    }
    if (c.needsAltFlag && report.underWine) {
      report.skip(c.name, "Wine setzt bei eingespeisten Tasten kein Alt-Kennzeichen");
      continue;
    }
    SetForegroundWindow(view.window());
    pump(100);
    view.clear();
    sendKeys(c.strokes);
    pumpUntil([&] { return view.calls().size() >= c.expected.size(); }, 3000);
    pump(300);  // anything more that comes
    const bool front = GetForegroundWindow() == view.window();
    report.check(c.name, view.calls() == c.expected && front && view.menus == 0,
                 "Seite: " + joined(view.calls()) +
                     (front ? "; Sitzungsfenster bleibt vorn" : "; Vordergrund gewechselt") +
                     (view.menus == 0 ? "" : "; Fenstermenü geöffnet"));
  }

  // A lock, as Windows tells it to the capture's window: the key the page holds ends there and
  // then, and its own key-up, which the lock screen would take, is not needed any more.
  const HWND hookWindow = FindWindowExW(HWND_MESSAGE, nullptr, keys::kKeyHookWindowClass, nullptr);
  if (!ready || hookWindow == nullptr) {
    report.check(combinations[4], false,
                 hookWindow == nullptr ? "kein Fenster des Hooks" : "Hook nicht bereit");
  } else {
    SetForegroundWindow(view.window());
    pump(100);
    view.clear();
    sendKeys({{VK_LWIN, false}});
    pumpUntil([&] { return !view.calls().empty(); }, 3000);
    SendMessageW(hookWindow, kSessionChange, kSessionLock, 0);
    pumpUntil([&] { return view.calls().size() >= 2; }, 3000);
    const std::vector<std::string> atLock = view.calls();
    sendKeys({{VK_LWIN, true}});
    pump(300);
    const std::vector<std::string> expected = {"down MetaLeft", "up MetaLeft"};
    report.check(combinations[4], atLock == expected && view.calls() == expected,
                 "bei der Sperre: " + joined(atLock) + "; danach: " + joined(view.calls()));
  }
  bridge::unregisterSessionWindow(sessionView);
  keys::forgetSessionView(sessionView);
  sessionView.reset();
}

}  // namespace wincheck
