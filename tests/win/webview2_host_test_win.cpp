// The browser view on Windows against a stand-in runtime: found through the registry the way the
// real runtime is found, recording what the host asks of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "bridge/page_functions.h"
#include "bridge/session_window.h"
#include "bridge/session_windows.h"
#include "bridge/spare_view.h"
#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "browserview/navigation_policy.h"
#include "browserview/page_requests.h"
#include "browserview/rpc.h"
#include "browserview/script_dialog.h"
#include "browserview/webview2/desktop_notification_win.h"
#include "browserview/webview2/system_launch_win.h"
#include "browserview/webview2/webview2_com_win.h"
#include "browserview/window_placement.h"
#include "core/file.h"
#include "core/log.h"
#include "core/win32_win.h"
#include "scoped_environment.h"
// CoInitializeEx for a view thread of its own
#include <objbase.h>

#include "standin_runtime_win.h"

namespace {

using browserview::BrowserView;
using browserview::ViewOptions;
using testing::HasSubstr;
using testing::Not;
using testsupport::ScopedEnvironmentVariable;

using standin::programFolder;
using standin::registerRuntime;
using standin::unregisterRuntime;

std::wstring scratch() { return programFolder() + L"\\webview2-host-test"; }

std::string logPath() {
  return core::win::fromWide(scratch()) + "\\host-" + std::to_string(GetCurrentProcessId()) +
         ".log";
}

std::string readLog(const std::string& path) {
  core::Result<std::string> text = core::readWholeFile(path);
  return text ? *text : std::string();
}

// What the tests leave behind, emptied at the start of each run (not by the death-test children,
// which run while their parent's log is open there).
class Scratch : public testing::Environment {
 public:
  void SetUp() override {
    if (std::wstring(GetCommandLineW()).find(L"internal_run_death_test") == std::wstring::npos) {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(scratch()), ignored);
    }
    CreateDirectoryW(scratch().c_str(), nullptr);
    core::openLogFile(logPath());
    // As the program does: libraries from the system folder and from folders added on purpose.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  }
};
const auto* const kScratch = testing::AddGlobalTestEnvironment(new Scratch);

// What the stand-in recorded, through its exported functions.
std::vector<std::string> standinEvents() {
  std::vector<std::string> events;
  const HMODULE module = GetModuleHandleW(standin::dll().c_str());
  if (module == nullptr) return events;
  using EventAt = const wchar_t* (*)(int);
  const auto eventAt =
      reinterpret_cast<EventAt>(reinterpret_cast<void*>(GetProcAddress(module, "standinEvent")));
  for (int i = 0; const wchar_t* event = eventAt(i); ++i) {
    events.push_back(core::win::fromWide(event));
  }
  return events;
}
void clearStandinEvents() {
  if (const HMODULE module = GetModuleHandleW(standin::dll().c_str())) {
    using Clear = void (*)();
    reinterpret_cast<Clear>(
        reinterpret_cast<void*>(GetProcAddress(module, "standinClearEvents")))();
  }
}
template <class Function>
Function standinFunction(const char* name) {
  const HMODULE module = GetModuleHandleW(standin::dll().c_str());
  return module == nullptr
             ? nullptr
             : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
HWND windowOf(const std::shared_ptr<BrowserView>& view) {
  return reinterpret_cast<HWND>(view->nativeWindow());
}
// The page of the view posts a text, or (nullopt) an object instead of a text, from the
// document at `source` (nullopt: its top document's own address). On the view's thread.
HRESULT pageMessage(const std::shared_ptr<BrowserView>& view,
                    const std::optional<std::string>& text,
                    const std::optional<std::string>& source = std::nullopt) {
  using Send = HRESULT (*)(HWND, const wchar_t*, const wchar_t*);
  const std::wstring wideText = text ? core::win::toWide(*text).value() : std::wstring();
  const std::wstring wideSource = source ? core::win::toWide(*source).value() : std::wstring();
  return standinFunction<Send>("standinPageMessage")(
      windowOf(view), source ? wideSource.c_str() : nullptr, text ? wideText.c_str() : nullptr);
}
// veskEcho for the view's pages: each call's text is kept in `calls` and is its answer.
void bindEcho(const std::shared_ptr<BrowserView>& view, std::vector<std::string>& calls) {
  browserview::bind(view, "veskEcho", [&calls](const std::string& text) {
    calls.push_back(text);
    return text;
  });
}
// The address of the view's top document; empty before the first one. On the view's thread.
std::string documentOf(const std::shared_ptr<BrowserView>& view) {
  using Document = const wchar_t* (*)(HWND);
  return core::win::fromWide(standinFunction<Document>("standinDocument")(windowOf(view)));
}
// What self.origin says in a document at `address` the server does not sandbox: scheme, host
// and a port other than the scheme's own.
std::string selfOrigin(const std::string& address) {
  const size_t authority = address.find("://") + 3;
  std::string origin = address.substr(0, address.find_first_of("/?#", authority));
  for (const char* port : {"https://", "http://"}) {
    const std::string suffix = std::string(port) == "https://" ? ":443" : ":80";
    if (origin.rfind(port, 0) == 0 && origin.ends_with(suffix)) {
      origin.resize(origin.size() - suffix.size());
    }
  }
  return origin;
}
// The view's top document greets the host with its id and its own origin (by default what
// self.origin says at its address; "null" for a sandboxed one), as its binding script does when
// it starts. On the view's thread.
HRESULT greet(const std::shared_ptr<BrowserView>& view, const std::string& documentId,
              std::optional<std::string> origin = std::nullopt) {
  if (!origin) origin = selfOrigin(documentOf(view));
  return pageMessage(view, R"({"hello":")" + documentId + R"(","origin":")" + *origin + R"("})");
}
// What the host's scripts for document `documentId` become (rpc::inDocumentScript).
std::string inDocument(const std::string& documentId, const std::string& script) {
  return "window.veskRpc && window.veskRpc.inDocument(\"" + documentId + "\", function () {\n" +
         script + ";\n});";
}
// The server of the tests serves `address` with these response headers from now on.
void serve(const std::string& address, const std::string& headers) {
  using Serve = void (*)(const wchar_t*, const wchar_t*);
  standinFunction<Serve>("standinServe")(core::win::toWide(address).value().c_str(),
                                         core::win::toWide(headers).value().c_str());
}
// The view's browser receives a response for `uri` with these headers (a fetch of its page).
// On the view's thread.
HRESULT respond(const std::shared_ptr<BrowserView>& view, const std::string& uri,
                const std::string& headers) {
  using Respond = HRESULT (*)(HWND, const wchar_t*, const wchar_t*);
  return standinFunction<Respond>("standinResponse")(windowOf(view),
                                                     core::win::toWide(uri).value().c_str(),
                                                     core::win::toWide(headers).value().c_str());
}
// Runs `task` on the calling thread's loop after `milliseconds`. A wait that keeps posting
// would starve the timers of the host and of the stand-in runtime (Windows makes WM_TIMER only
// while no posted message waits), so the waits below look again by timer.
std::map<UINT_PTR, std::function<void()>>& timerTasks() {
  thread_local std::map<UINT_PTR, std::function<void()>> tasks;  // the timers of this thread
  return tasks;
}
void CALLBACK runTimerTask(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto found = timerTasks().find(id);
  if (found == timerTasks().end()) return;
  std::function<void()> task = std::move(found->second);
  timerTasks().erase(found);
  task();
}
void afterMilliseconds(UINT milliseconds, std::function<void()> task) {
  timerTasks()[SetTimer(nullptr, 0, milliseconds, &runTimerTask)] = std::move(task);
}
// Runs `then` inside the view's loop once `condition` holds; gives up after about 15 s, and the
// test's own checks then fail.
void when(const std::shared_ptr<BrowserView>& view, std::function<bool()> condition,
          std::function<void()> then, int turns = 0) {
  view->post([view, condition, then, turns] {
    if (condition() || turns > 3000) {
      then();
    } else {
      afterMilliseconds(5,
                        [view, condition, then, turns] { when(view, condition, then, turns + 1); });
    }
  });
}
// Runs `then` inside the view's loop once a top document of this address has started (the
// runtime starts it later, through the message queue).
void whenDocument(const std::shared_ptr<BrowserView>& view, const std::string& address,
                  std::function<void()> then) {
  when(
      view, [view, address] { return documentOf(view) == address; }, std::move(then));
}
// A process of the browser in the view's window fails; the runtime reports it later. On the
// view's thread.
HRESULT failProcess(const std::shared_ptr<BrowserView>& view, int kind) {
  using Fail = HRESULT (*)(HWND, int);
  return standinFunction<Fail>("standinFailProcess")(windowOf(view), kind);
}
// The page of the view answers again after it stopped responding. On the view's thread.
HRESULT pageAnswers(const std::shared_ptr<BrowserView>& view) {
  using Answer = HRESULT (*)(HWND);
  return standinFunction<Answer>("standinPageAnswers")(windowOf(view));
}
void closeWindow(const std::shared_ptr<BrowserView>& view) {
  PostMessageW(windowOf(view), WM_CLOSE, 0, 0);
}
std::vector<std::string> eventsStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& event : standinEvents()) {
    if (event.rfind(prefix, 0) == 0) found.push_back(event);
  }
  return found;
}

// The message a window shows in place of its page, as a person sees it: which of its controls
// are visible, read from the window's child controls.
struct CrashMessageSeen {
  bool text = false;
  bool wait = false;
  bool reload = false;
  bool operator==(const CrashMessageSeen&) const = default;
};
HWND messageControl(HWND window, const wchar_t* windowClass, const wchar_t* text) {
  return FindWindowExW(window, nullptr, windowClass, text);
}
CrashMessageSeen crashMessageOf(HWND window) {
  const auto visible = [](HWND control) { return control != nullptr && IsWindowVisible(control); };
  return {visible(messageControl(window, L"STATIC", L"Die Seite ist abgestürzt.")),
          visible(messageControl(window, L"BUTTON", L"Warten")),
          visible(messageControl(window, L"BUTTON", L"Neu laden"))};
}
std::ostream& operator<<(std::ostream& out, const CrashMessageSeen& seen) {
  return out << "{text " << seen.text << ", wait " << seen.wait << ", reload " << seen.reload
             << "}";
}
constexpr CrashMessageSeen kNoMessage{false, false, false};
constexpr CrashMessageSeen kCrashMessage{true, false, true};
constexpr CrashMessageSeen kHangMessage{true, true, true};
// A person clicks a button of the message.
void click(HWND window, const wchar_t* label) {
  SendMessageW(messageControl(window, L"BUTTON", label), BM_CLICK, 0, 0);
}
size_t count(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

ViewOptions options(const std::string& title, unsigned width, unsigned height) {
  ViewOptions o;
  o.dataFolder = core::win::fromWide(scratch()) + "\\data";
  o.title = title;
  o.width = width;
  o.height = height;
  o.iconId = 1;
  o.centered = true;
  o.autoFocus = true;
  return o;
}

std::wstring windowTitle(browserview::NativeWindow window) {
  wchar_t text[256] = {};
  GetWindowTextW(reinterpret_cast<HWND>(window), text, 256);
  return text;
}

class Host : public testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", nullptr);
    ASSERT_TRUE(registerRuntime());
    clearStandinEvents();
    logStart_ = readLog(logPath()).size();
  }
  void TearDown() override {
    unregisterRuntime();
    SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", nullptr);
  }
  std::string newLog() const { return readLog(logPath()).substr(logStart_); }

  size_t logStart_ = 0;
  std::wstring titleWithNul_ = L"(not set)";
};

// The runtime is loaded once per process and kept, so the tests of a runtime that cannot be
// found or loaded must run before the first view loaded one (GoogleTest runs a file's tests in
// the order written; do not shuffle).
void expectNoRuntimeLoadedYet() {
  ASSERT_EQ(GetModuleHandleW(standin::dll().c_str()), nullptr)
      << "a view of an earlier test loaded the runtime already";
}

TEST_F(Host, WithoutUsableRuntimeCreateLogsTheResultAndYieldsNull) {
  expectNoRuntimeLoadedYet();
  // A registration whose DLL is missing counts as no runtime.
  struct {
    const wchar_t* location;
    const wchar_t* version;
  } cases[] = {{nullptr, nullptr}, {L"C:\\nowhere", L"9.9.9.9"}, {L"C:\\nowhere", L"0.0.0.0"}};
  for (const auto& c : cases) {
    unregisterRuntime();
    if (c.location != nullptr) registerRuntime(c.location, c.version);
    const size_t before = readLog(logPath()).size();
    EXPECT_EQ(browserview::createBrowserView(options("t", 400, 300)), nullptr);
    EXPECT_THAT(readLog(logPath()).substr(before), HasSubstr(" Result: 80070002\n"));
  }
  EXPECT_EQ(FindWindowW(L"VeskBrowserView", nullptr), nullptr);
}

TEST_F(Host, RuntimeDllThatCannotBeLoadedIsReportedAsLoaderError) {
  expectNoRuntimeLoadedYet();
  const std::wstring root = scratch() + L"\\broken-runtime";
  const std::wstring folder = root + L"\\2.0.0.0\\EBWebView\\x64";
  ASSERT_TRUE(core::createFolders(core::win::fromWide(folder), 0700) == std::nullopt);
  const std::string dll = core::win::fromWide(folder) + "\\EmbeddedBrowserWebView.dll";
  ASSERT_EQ(core::writeWholeFile(dll, "not a program", 0600), std::nullopt);
  registerRuntime(root, L"2.0.0.0");
  EXPECT_EQ(browserview::createBrowserView(options("t", 400, 300)), nullptr);
  EXPECT_THAT(newLog(), HasSubstr(" Error calling Webview2Loader: "));
  EXPECT_THAT(newLog(), testing::Not(HasSubstr("Result:")));
}

TEST_F(Host, RuntimeRefusingToStartLogsTheResultAndLeavesNoWindow) {
  expectNoRuntimeLoadedYet();
  SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", L"start");
  EXPECT_EQ(browserview::createBrowserView(options("t", 400, 300)), nullptr);
  EXPECT_THAT(newLog(), HasSubstr(" Result: 80070005\n"));
  EXPECT_EQ(FindWindowW(L"VeskBrowserView", nullptr), nullptr);
  // The runtime came from where the registry says, not from the program's folder, and the
  // log says which one it is.
  EXPECT_NE(GetModuleHandleW(standin::dll().c_str()), nullptr);
  EXPECT_THAT(newLog(), HasSubstr(" Browser-Laufzeit " + core::win::fromWide(standin::dll()) +
                                  ", Version 1.0.0.1 (WebView2)\n"));
}

TEST_F(Host, WindowHasItsSizeTitlePlaceAndABrowserFillingIt) {
  // A planted runtime DLL beside the program must not be the one that is used.
  const std::wstring planted = programFolder() + L"\\EmbeddedBrowserWebView.dll";
  ASSERT_TRUE(CopyFileW(standin::dll().c_str(), planted.c_str(), FALSE));

  const ViewOptions o = options("Vesk Viruve – Sitzung", 640, 480);
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(o);
  ASSERT_NE(view, nullptr) << newLog();
  const HWND window = windowOf(view);
  ASSERT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(windowTitle(view->nativeWindow()), L"Vesk Viruve – Sitzung");

  // Scaled for the monitor and centred in its work area (Wine's screen is at 96 dpi without
  // task bar; the scaling and the work area themselves are tried in window_placement_test).
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const browserview::ScreenRect expected = browserview::placeWindow(
      640, 480, GetDpiForWindow(window),
      {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom}, true);
  RECT outer;
  ASSERT_TRUE(GetWindowRect(window, &outer));
  EXPECT_EQ((browserview::ScreenRect{outer.left, outer.top, outer.right, outer.bottom}), expected);

  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  const std::vector<std::string> bounds = eventsStartingWith("bounds ");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back(),
            "bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom));

  EXPECT_THAT(standinEvents(),
              testing::IsSupersetOf(
                  {"environment 1 0 " + o.dataFolder,
                   "controller " + std::to_string(reinterpret_cast<std::uintptr_t>(window)),
                   std::string("devtools 0"), std::string("menus 0"), std::string("visible 1")}));
  // The keys are the page's, nothing typed is kept, no status bar, no dialog or error page of
  // the runtime's own: set before the first page.
  const std::vector<std::string> settingsEvents = standinEvents();
  const auto before = [&](const std::string& setting) {
    const auto set = std::find(settingsEvents.begin(), settingsEvents.end(), setting);
    const auto navigated =
        std::find_if(settingsEvents.begin(), settingsEvents.end(),
                     [](const std::string& e) { return e.rfind("navigate ", 0) == 0; });
    return set != settingsEvents.end() && set < navigated;
  };
  for (const char* setting :
       {"accelerator keys 0", "autofill 0", "password autosave 0", "status bar 0",
        "default script dialogs 0", "built-in error page 0"}) {
    EXPECT_TRUE(before(setting)) << setting;
  }
  // The runtime found the DLL of its own folder that it loads by name.
  EXPECT_THAT(standinEvents(), testing::Not(testing::Contains("part not found")));
  EXPECT_EQ(GetModuleHandleW(planted.c_str()), nullptr);
  EXPECT_NE(GetModuleHandleW(standin::dll().c_str()), nullptr);

  // Resizing follows.
  clearStandinEvents();
  SetWindowPos(window, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_THAT(eventsStartingWith("bounds "),
              testing::Contains("bounds 0 0 " + std::to_string(client.right) + " " +
                                std::to_string(client.bottom)));
  // A new screen scale: the window takes the size the system proposes, the browser follows.
  RECT proposed = {40, 30, 40 + 960, 30 + 720};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&proposed));
  ASSERT_TRUE(GetWindowRect(window, &outer));
  EXPECT_EQ(outer.left, 40);
  EXPECT_EQ(outer.top, 30);
  EXPECT_EQ(outer.right - outer.left, 960);
  EXPECT_EQ(outer.bottom - outer.top, 720);
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(eventsStartingWith("bounds ").back(),
            "bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom));
  // The icon of resource id 1 of the program file.
  EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);

  view->post([&] { closeWindow(view); });
  view->run();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_THAT(standinEvents(), testing::Contains("close"));
  DeleteFileW(planted.c_str());
}

TEST_F(Host, ActivationAndFocusEndInTheBrowserAfterTheFrameTookTheFocus) {
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Fokus", 500, 400));
  ASSERT_NE(view, nullptr);
  const HWND frame = windowOf(view);
  // The stand-in's browser window takes the focus on MoveFocus, as the real one does.
  const HWND browser = FindWindowExW(frame, nullptr, L"VeskStandinBrowser", nullptr);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(GetFocus(), browser);

  // Activation: the default handling puts the focus on the frame; it must end in the browser.
  SetFocus(nullptr);
  SendMessageW(frame, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), browser);
  SendMessageW(frame, WM_ACTIVATE, WA_CLICKACTIVE, 0);
  EXPECT_EQ(GetFocus(), browser);
  // The focus given to the frame (as after Alt+Tab back) goes on into the browser.
  SetFocus(frame);
  EXPECT_EQ(GetFocus(), browser);

  view->post([&] { closeWindow(view); });
  view->run();
}

TEST_F(Host, ViewWithoutAutoFocusLeavesTheFocusOnTheFrame) {
  ViewOptions o = options("ohne Fokus", 500, 400);
  o.autoFocus = false;
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(o);
  ASSERT_NE(view, nullptr);
  SetFocus(windowOf(view));
  SendMessageW(windowOf(view), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), windowOf(view));
  EXPECT_THAT(eventsStartingWith("focus "), testing::IsEmpty());
  view->post([&] { closeWindow(view); });
  view->run();
}

TEST_F(Host, FirstDocumentGetsEveryStartupScriptAddedBeforeTheNavigation) {
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Skripte", 500, 400));
  ASSERT_NE(view, nullptr);
  browserview::bind(view, "veskEins", [] { return std::string("1"); });
  view->addStartupScript("window.veskApp = { version: \"dev\" };");
  browserview::bind(view, "veskZwei", [] { return std::string("2"); });
  // Navigations asked for while the additions are pending: the last one is the document.
  view->navigate("https://server.test/erst");
  view->navigate("https://server.test/konsole");
  EXPECT_THAT(eventsStartingWith("navigate "), testing::IsEmpty());
  std::string first;
  whenDocument(view, "https://server.test/konsole", [&] {
    first = documentOf(view);
    // Later navigations go at once, with the same scripts.
    view->navigate("https://server.test/konsole?wieder");
    whenDocument(view, "https://server.test/konsole?wieder", [&] { closeWindow(view); });
  });
  view->run();
  EXPECT_EQ(first, "https://server.test/konsole");
  EXPECT_EQ(eventsStartingWith("startup ").size(), 3u);
  EXPECT_EQ(eventsStartingWith("document "),
            (std::vector<std::string>{"document https://server.test/konsole scripts 3",
                                      "document https://server.test/konsole?wieder scripts 3"}));
  EXPECT_EQ(eventsStartingWith("navigate "),
            (std::vector<std::string>{"navigate https://server.test/konsole",
                                      "navigate https://server.test/konsole?wieder"}));
}

TEST_F(Host, CallsSettleInOrderPostsRunInOrderInsideRunAndRunEndsWithTheWindow) {
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Titel", 500, 400));
  ASSERT_NE(view, nullptr);
  const DWORD owner = GetCurrentThreadId();
  const browserview::NativeWindow handle = view->nativeWindow();

  std::vector<std::string> calls;
  browserview::bind(view, "veskEcho", [&](const std::string& text, bool upper) {
    calls.push_back(text);
    return upper ? std::string("UP:") + text : text;
  });
  view->addStartupScript("window.veskApp = { version: \"dev\" };");
  view->navigate("https://example.test/konsole");

  // Tasks from two threads, started before the loop runs and going on while it runs.
  std::atomic<bool> running{false};
  std::vector<std::pair<int, int>> ran;  // (poster, sequence)
  std::atomic<bool> wrongThreadOrTime{false};
  size_t logBeforeSecondDocument = 0;
  constexpr int kPerThread = 200;
  const auto poster = [&](int id) {
    for (int i = 0; i < kPerThread; ++i) {
      view->post([&, id, i] {
        if (GetCurrentThreadId() != owner || !running) wrongThreadOrTime = true;
        ran.emplace_back(id, i);
        if (ran.size() != 2 * kPerThread) return;
        whenDocument(view, "https://example.test/konsole", [&] {
          // The page calls without waiting for the answers; two messages are malformed, and
          // only the first of them is logged for this document.
          greet(view, "d");
          pageMessage(view, R"({"id":1,"doc":"d","name":"veskEcho","args":["eins",false]})");
          pageMessage(view, R"({"id":2,"doc":"d","name":"veskEcho","args":["zwei",true]})");
          pageMessage(view, R"({"id":3,"doc":"d","name":"veskEcho","args":["drei"]})");
          pageMessage(view, R"({"id":4,"doc":"d","name":"veskEcho",)");
          pageMessage(view, std::nullopt);
          pageMessage(view, R"({"id":5,"doc":"d","name":"veskEcho","args":[null,null]})");
          view->setTitle(std::string("mit\0NUL", 7));
          titleWithNul_ = windowTitle(handle);
          view->setTitle("Sitzung – 7");
          // The next document may log once more.
          logBeforeSecondDocument = readLog(logPath()).size();
          view->navigate("https://example.test/konsole?neu");
          whenDocument(view, "https://example.test/konsole?neu", [&] {
            pageMessage(view, std::nullopt);
            pageMessage(view, std::nullopt);
            view->post([&] { PostMessageW(reinterpret_cast<HWND>(handle), WM_CLOSE, 0, 0); });
          });
        });
      });
    }
  };
  std::thread first(poster, 1);
  std::thread second(poster, 2);
  running = true;
  view->run();
  running = false;
  first.join();
  second.join();

  EXPECT_FALSE(wrongThreadOrTime);
  ASSERT_EQ(ran.size(), 2u * kPerThread);
  int next[3] = {0, 0, 0};
  for (const auto& [id, sequence] : ran) EXPECT_EQ(sequence, next[id]++);

  EXPECT_EQ(calls, (std::vector<std::string>{"eins", "zwei", ""}));
  EXPECT_EQ(
      eventsStartingWith("execute "),
      (std::vector<std::string>{
          R"(execute window.veskRpc && window.veskRpc.settle(1, true, "\"eins\"", "d");)",
          R"(execute window.veskRpc && window.veskRpc.settle(2, true, "\"UP:zwei\"", "d");)",
          R"(execute window.veskRpc && window.veskRpc.settle(3, false, "function arguments mismatch", "d");)",
          R"(execute window.veskRpc && window.veskRpc.settle(5, true, "\"\"", "d");)"}));
  const std::string log = newLog();
  const size_t secondDocument = logBeforeSecondDocument - logStart_;
  ASSERT_LE(secondDocument, log.size());
  EXPECT_THAT(log.substr(0, secondDocument),
              HasSubstr(" invalid RPC message: unexpected end of JSON input\n"));
  EXPECT_THAT(log.substr(0, secondDocument), testing::Not(HasSubstr("not a text")));
  const std::string later = log.substr(secondDocument);
  EXPECT_THAT(later, HasSubstr(" invalid RPC message: the message is not a text\n"));
  EXPECT_EQ(later.find("invalid RPC"), later.rfind("invalid RPC")) << later;

  const std::vector<std::string> startup = eventsStartingWith("startup ");
  ASSERT_EQ(startup.size(), 2u);
  EXPECT_THAT(startup[0], HasSubstr("window.chrome.webview.postMessage(message);"));
  EXPECT_THAT(startup[0], HasSubstr(R"(var name = "veskEcho";)"));
  EXPECT_EQ(startup[1], "startup window.veskApp = { version: \"dev\" };");
  EXPECT_THAT(standinEvents(), testing::Contains("navigate https://example.test/konsole"));

  EXPECT_EQ(titleWithNul_, L"");
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(handle)));
  // After the window: the handle stays, posting is harmless and runs nothing.
  EXPECT_EQ(view->nativeWindow(), handle);
  bool ranLate = false;
  view->post([&] { ranLate = true; });
  view->run();
  EXPECT_FALSE(ranLate);
}

TEST_F(Host, CallsFromADocumentOfAnotherOriginAreRefusedWithoutRunningTheFunction) {
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Herkunft", 500, 400));
  ASSERT_NE(view, nullptr);
  std::vector<std::string> calls;
  bindEcho(view, calls);
  // The other origins are listed (config.json's "origins"), so the window shows them: shown,
  // never trusted.
  browserview::allowOtherOrigins({"https://other.test", "https://server.test:444",
                                  "http://server.test", "https://server.test.other"});
  view->restrictCallsToOrigin("https://server.test:443");
  browserview::allowOtherOrigins({});
  // Each top document in turn calls from its own address (the runtime's per-message Source);
  // whether it may call, and whether the keys may go to it, is the same decision.
  const struct {
    const char* address;
    bool allowed;
  } documents[] = {
      {"https://server.test/konsole", true},           {"https://other.test/seite", false},
      {"https://server.test:444/konsole", false},      {"http://server.test/konsole", false},
      {"https://server.test.other/konsole", false},    {"https://server.test@other.test/", false},
      {"https://SERVER.test:443/session.html?x", true}};
  std::vector<bool> trusted;
  std::vector<std::shared_ptr<BrowserView>> documentViews;
  std::function<void(size_t)> visit = [&](size_t index) {
    if (index == std::size(documents)) {
      closeWindow(view);
      return;
    }
    view->navigate(documents[index].address);
    whenDocument(view, documents[index].address, [&, index] {
      const std::string id = std::to_string(index + 1);
      greet(view, "d" + id);
      trusted.push_back(view->trustedDocument() != nullptr);
      documentViews.push_back(view->trustedDocument());
      pageMessage(view, R"({"id":)" + id + R"(,"doc":"d)" + id +
                            R"(","name":"veskEcho","args":["n)" + id + R"("]})");
      visit(index + 1);
    });
  };
  view->post([&] { visit(0); });
  view->run();
  EXPECT_EQ(calls, (std::vector<std::string>{"n1", "n7"}));
  const auto refused = [](int id) {
    return "execute window.veskRpc && window.veskRpc.settle(" + std::to_string(id) +
           R"(, false, "Aufruf von dieser Seite nicht erlaubt", "d)" + std::to_string(id) +
           R"(");)";
  };
  EXPECT_EQ(eventsStartingWith("execute "),
            (std::vector<std::string>{
                R"(execute window.veskRpc && window.veskRpc.settle(1, true, "\"n1\"", "d1");)",
                refused(2), refused(3), refused(4), refused(5), refused(6),
                R"(execute window.veskRpc && window.veskRpc.settle(7, true, "\"n7\"", "d7");)"}));
  EXPECT_EQ(trusted, (std::vector<bool>{true, false, false, false, false, false, true}));
  // One line per refused document, with its origin only.
  const std::string log = newLog();
  EXPECT_THAT(log,
              HasSubstr(" Aufruf von dieser Seite nicht erlaubt: \"https://other.test:443\"\n"));
  EXPECT_THAT(log, Not(HasSubstr("seite")));
}

// A message the runtime delivers after the next top document has started comes from the
// document before: run and answered, its answer would go into the new document. A script the
// host sends of its own (a key) through a document's view goes nowhere once that document is
// replaced.
TEST_F(Host, NothingOfADocumentReachesTheDocumentAfterIt) {
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Folge", 500, 400));
  ASSERT_NE(view, nullptr);
  std::vector<std::string> calls;
  bindEcho(view, calls);
  browserview::allowOtherOrigins({"https://other.test"});  // shown, never trusted
  view->restrictCallsToOrigin("https://server.test:443");
  browserview::allowOtherOrigins({});
  std::shared_ptr<BrowserView> first;
  view->navigate("https://server.test/konsole");
  whenDocument(view, "https://server.test/konsole", [&] {
    EXPECT_EQ(view->trustedDocument(), nullptr) << "not before the document greeted";
    greet(view, "d1");
    first = view->trustedDocument();
    ASSERT_NE(first, nullptr);
    first->eval("key 1");
    view->navigate("https://other.test/fremd");
    whenDocument(view, "https://other.test/fremd", [&] {
      greet(view, "d2");
      EXPECT_EQ(view->trustedDocument(), nullptr) << "no keys for a page of another origin";
      // Late, from the console the window showed before.
      pageMessage(view, R"({"id":1,"name":"veskEcho","args":["spät"]})",
                  "https://server.test/konsole");
      first->eval("key 2");
      closeWindow(view);
    });
  });
  view->run();
  EXPECT_EQ(calls, std::vector<std::string>{});
  // Named for its document: should the next one have started before the runtime runs it, the
  // next one's own id differs and the script does nothing there.
  EXPECT_EQ(eventsStartingWith("execute "),
            std::vector<std::string>{"execute " + inDocument("d1", "key 1")});
}

// A page the server serves sandboxed has an opaque origin, whatever its address: its calls are
// refused and it gets no keys. Only the header can set a sandbox, only the policy itself, and
// a sandbox that allows the same origin leaves the document its origin.
TEST_F(Host, ADocumentTheServerServesSandboxedIsRefusedLikeAnotherOrigin) {
  std::shared_ptr<BrowserView> view =
      browserview::createBrowserView(options("Sandkasten", 500, 400));
  ASSERT_NE(view, nullptr);
  std::vector<std::string> calls;
  bindEcho(view, calls);
  view->restrictCallsToOrigin("https://server.test:443");
  // The runtime (the stand-in's DLL) is loaded once the view is made.
  serve("https://server.test/sandkasten", "Content-Security-Policy: sandbox allow-scripts");
  serve("https://server.test/eigen",
        "content-security-policy: default-src 'self'\n"
        "Content-Security-Policy: sandbox allow-scripts allow-same-origin\n"
        "Content-Security-Policy-Report-Only: sandbox");
  std::vector<bool> trusted;
  const auto callAndNote = [&](const std::string& id, const std::optional<std::string>& origin) {
    greet(view, "d" + id, origin);
    trusted.push_back(view->trustedDocument() != nullptr);
    pageMessage(view, R"({"id":)" + id + R"(,"doc":"d)" + id + R"(","name":"veskEcho","args":["n)" +
                          id + R"("]})");
  };
  view->navigate("https://server.test/sandkasten#oben");
  whenDocument(view, "https://server.test/sandkasten#oben", [&] {
    callAndNote("1", "null");
    view->navigate("https://server.test/eigen");
    whenDocument(view, "https://server.test/eigen", [&] {
      callAndNote("2", std::nullopt);
      // A fetch of another address that comes sandboxed changes nothing for this document.
      respond(view, "https://server.test/anderes", "Content-Security-Policy: sandbox");
      trusted.push_back(view->trustedDocument() != nullptr);
      // A response for the document's own address that sandboxes it, later than its document
      // started (the runtime promises no order): from then on it is refused.
      respond(view, "https://server.test/eigen", "Content-Security-Policy: sandbox");
      trusted.push_back(view->trustedDocument() != nullptr);
      pageMessage(view, R"({"id":3,"doc":"d2","name":"veskEcho","args":["n3"]})");
      closeWindow(view);
    });
  });
  view->run();
  EXPECT_EQ(calls, std::vector<std::string>{"n2"});
  EXPECT_EQ(trusted, (std::vector<bool>{false, true, true, false}));
  const std::string refused = R"(, false, "Aufruf von dieser Seite nicht erlaubt", )";
  EXPECT_EQ(eventsStartingWith("execute "),
            (std::vector<std::string>{
                "execute window.veskRpc && window.veskRpc.settle(1" + refused + R"("d1");)",
                R"(execute window.veskRpc && window.veskRpc.settle(2, true, "\"n2\"", "d2");)",
                "execute window.veskRpc && window.veskRpc.settle(3" + refused + R"("d2");)"}));
  EXPECT_EQ(eventsStartingWith("response references kept"), std::vector<std::string>{});
}

// The stand-in runtime's order of a navigation's response event, for one test.
class ResponseOrder {
 public:
  // As the stand-in numbers them (standinResponseOrder).
  enum Order { beforeDocument = 0, afterDocument = 1, afterFirstMessages = 2 };
  explicit ResponseOrder(Order order) { set(order); }
  ~ResponseOrder() { set(beforeDocument); }
  ResponseOrder(const ResponseOrder&) = delete;
  ResponseOrder& operator=(const ResponseOrder&) = delete;

 private:
  static void set(Order order) {
    using Set = void (*)(int);
    standinFunction<Set>("standinResponseOrder")(order);
  }
};
// The responses the stand-in held back for the view's browser arrive now. On its thread.
HRESULT releaseResponses(const std::shared_ptr<BrowserView>& view) {
  using Release = HRESULT (*)(HWND);
  return standinFunction<Release>("standinReleaseResponses")(windowOf(view));
}

// Whether a document may call and get keys rests on its own greeting (which its binding script
// sends, with self.origin, before any page script runs), not on whether the response event
// came first: the runtime promises no order between the response's event, the document's start
// and its first messages. Before its greeting a document may do nothing; a greeting that says
// "null" (a sandboxed document) refuses it for good, whatever the page posts later; a fetch of
// the page's own address that comes without the policy changes nothing for the next document
// there.
TEST_F(Host, TrustRestsOnTheDocumentsGreetingInEveryOrderOfItsResponse) {
  for (const ResponseOrder::Order order :
       {ResponseOrder::beforeDocument, ResponseOrder::afterDocument,
        ResponseOrder::afterFirstMessages}) {
    SCOPED_TRACE(order);
    clearStandinEvents();
    std::shared_ptr<BrowserView> view =
        browserview::createBrowserView(options("Reihenfolge", 500, 400));
    ASSERT_NE(view, nullptr);
    const ResponseOrder inThisOrder(order);
    std::vector<std::string> calls;
    bindEcho(view, calls);
    view->restrictCallsToOrigin("https://server.test:443");
    serve("https://server.test/sandkasten", "Content-Security-Policy: sandbox allow-scripts");
    std::vector<bool> trusted;
    const auto note = [&] { trusted.push_back(view->trustedDocument() != nullptr); };
    const auto call = [&](const std::string& id, const std::string& document) {
      pageMessage(view, R"({"id":)" + id + R"(,"doc":")" + document +
                            R"(","name":"veskEcho","args":["n)" + id + R"("]})");
    };
    view->navigate("https://server.test/sandkasten");
    whenDocument(view, "https://server.test/sandkasten", [&] {
      call("1", "d1");  // before its greeting
      note();
      greet(view, "d1", "null");
      note();
      call("2", "d1");
      // What the page posts itself, after its binding script greeted.
      greet(view, "d1", "https://server.test");
      note();
      call("3", "d1");
      respond(view, "https://server.test/sandkasten", "");
      releaseResponses(view);
      view->navigate("https://server.test/konsole");
      whenDocument(view, "https://server.test/konsole", [&] {
        note();
        greet(view, "d2");
        note();
        call("4", "d2");
        call("5", "d1");  // a call that names another document than the one that greeted
        releaseResponses(view);
        view->navigate("https://server.test/sandkasten");
        whenDocument(view, "https://server.test/sandkasten", [&] {
          greet(view, "d3", "null");
          note();
          call("6", "d3");
          releaseResponses(view);
          closeWindow(view);
        });
      });
    });
    view->run();
    EXPECT_EQ(calls, std::vector<std::string>{"n4"});
    EXPECT_EQ(trusted, (std::vector<bool>{false, false, false, false, true, false}));
    const auto refused = [](int id, const char* document) {
      return "execute window.veskRpc && window.veskRpc.settle(" + std::to_string(id) +
             R"(, false, "Aufruf von dieser Seite nicht erlaubt", ")" + document + R"(");)";
    };
    EXPECT_EQ(eventsStartingWith("execute "),
              (std::vector<std::string>{
                  refused(1, "d1"), refused(2, "d1"), refused(3, "d1"),
                  R"(execute window.veskRpc && window.veskRpc.settle(4, true, "\"n4\"", "d2");)",
                  refused(5, "d1"), refused(6, "d3")}));
  }
}

// A runtime too old to tell responses still shows the pages and takes their calls.
TEST_F(Host, ARuntimeWithoutResponseEventsStillTakesCalls) {
  ScopedEnvironmentVariable older("VESK_STANDIN_NO_RESPONSE_EVENT", "1");
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Alt", 500, 400));
  ASSERT_NE(view, nullptr);
  std::vector<std::string> calls;
  bindEcho(view, calls);
  view->restrictCallsToOrigin("https://server.test:443");
  bool trusted = false;
  view->navigate("https://server.test/konsole");
  whenDocument(view, "https://server.test/konsole", [&] {
    greet(view, "d1");
    trusted = view->trustedDocument() != nullptr;
    pageMessage(view, R"({"id":1,"doc":"d1","name":"veskEcho","args":["alt"]})");
    closeWindow(view);
  });
  view->run();
  EXPECT_TRUE(trusted);
  EXPECT_EQ(calls, std::vector<std::string>{"alt"});
  EXPECT_THAT(newLog(),
              HasSubstr(" Browser-Laufzeit meldet keine Antworten: eine Seite in einer Sandbox "
                        "wird nur an ihrem Gruß erkannt\n"));
}

// Every request is answered by the view, by the asker's own address (a frame's is its own), and
// never saved: nothing is put to the user, and an answer holds for that request only.
TEST_F(Host, PermissionsAreDecidedByTheAskersOriginAndNeverSaved) {
  browserview::grantToServer({browserview::Permission::camera});
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Rechte", 500, 400));
  ASSERT_NE(view, nullptr);
  view->restrictCallsToOrigin("https://server.test:443");
  using Request = HRESULT (*)(HWND, const wchar_t*, int, int);
  const auto request = standinFunction<Request>("standinPermissionRequest");
  ASSERT_NE(request, nullptr);
  view->navigate("https://server.test/konsole");
  whenDocument(view, "https://server.test/konsole", [&] {
    const HWND window = windowOf(view);
    // The kinds: 1 microphone, 2 camera, 3 geolocation, 4 notifications, 6 clipboard read.
    for (const auto& [uri, kind] : std::vector<std::pair<const wchar_t*, int>>{
             {L"https://server.test/konsole", 4},
             {L"https://server.test/konsole", 6},
             {L"https://server.test/konsole", 2},
             {L"https://server.test/konsole", 1},
             {L"https://server.test/konsole", 3},
             {L"https://server.test/konsole", 0},
             {L"https://fremd.test/rahmen", 4},
             {L"https://fremd.test/rahmen", 6},
             {L"https://fremd.test/rahmen", 2},
             {L"http://server.test/konsole", 6},
         }) {
      EXPECT_EQ(request(window, uri, kind, 1), S_OK);
    }
    // An older runtime keeps every answer; then the denial is what it keeps.
    EXPECT_EQ(request(window, L"https://fremd.test/rahmen", 1, 0), S_OK);
    closeWindow(view);
  });
  view->run();
  browserview::grantToServer({});
  EXPECT_EQ(eventsStartingWith("permission "),
            (std::vector<std::string>{
                "permission 4 https://server.test/konsole allow not saved",
                "permission 6 https://server.test/konsole allow not saved",
                "permission 2 https://server.test/konsole allow not saved",  // config.json
                "permission 1 https://server.test/konsole deny not saved",
                "permission 3 https://server.test/konsole deny not saved",
                "permission 0 https://server.test/konsole deny not saved",
                "permission 4 https://fremd.test/rahmen deny not saved",
                "permission 6 https://fremd.test/rahmen deny not saved",
                "permission 2 https://fremd.test/rahmen deny not saved",
                "permission 6 http://server.test/konsole deny not saved",
                "permission 1 https://fremd.test/rahmen deny saved",
            }));
}

// The user's Downloads folder for one test: the shell's folder of this user set to a folder of
// the test's scratch, the earlier setting put back after. (Wine links the prefix's Downloads to
// the home folder of the machine's user, which a test must not write into.)
class ScopedDownloadsFolder {
 public:
  explicit ScopedDownloadsFolder(const std::wstring& folder) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                    nullptr, &key_, nullptr);
    wchar_t old[MAX_PATH * 2] = {};
    DWORD size = sizeof(old) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
        ERROR_SUCCESS) {
      old_ = std::make_pair(type, std::wstring(old));
    }
    RegSetValueExW(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  }
  ScopedDownloadsFolder(const ScopedDownloadsFolder&) = delete;
  ScopedDownloadsFolder& operator=(const ScopedDownloadsFolder&) = delete;
  ~ScopedDownloadsFolder() {
    if (old_) {
      RegSetValueExW(key_, kValue, 0, old_->first,
                     reinterpret_cast<const BYTE*>(old_->second.c_str()),
                     static_cast<DWORD>((old_->second.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kValue = L"{374DE290-123F-4565-9164-39C4925E467B}";
  HKEY key_ = nullptr;
  std::optional<std::pair<DWORD, std::wstring>> old_;
};

std::string fileText(const std::wstring& path) { return readLog(core::win::fromWide(path)); }

// A download the server's trusted page starts goes to the Downloads folder under a name no file
// has, without the runtime's dialog; a file already there keeps its contents. Any other is
// cancelled: another origin's, and the server's own while its page is not (yet) trusted.
TEST_F(Host, DownloadsOfTheServersPageGetAFreeNameAndOthersAreCancelled) {
  const std::wstring folder = scratch() + L"\\Downloads";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(core::writeWholeFile(core::win::fromWide(folder + L"\\Bericht.txt"), "alt", 0600) ==
              std::nullopt);
  ScopedDownloadsFolder downloads(folder);
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Laden", 500, 400));
  ASSERT_NE(view, nullptr);
  view->restrictCallsToOrigin("https://server.test:443");
  using Download = HRESULT (*)(HWND, const wchar_t*, const wchar_t*, const char*);
  const auto download = standinFunction<Download>("standinDownload");
  ASSERT_NE(download, nullptr);
  view->navigate("https://server.test/konsole");
  whenDocument(view, "https://server.test/konsole", [&] {
    const HWND window = windowOf(view);
    EXPECT_EQ(download(window, L"https://server.test/bericht", L"Bericht.txt", "vorher"), S_OK);
    greet(view, "d1");
    for (const auto& [uri, name, contents] :
         std::vector<std::tuple<const wchar_t*, const wchar_t*, const char*>>{
             {L"https://server.test/bericht", L"Bericht.txt", "eins"},
             {L"blob:https://server.test/5d1c", L"Bericht.txt", "zwei"},
             {L"https://fremd.test/bericht", L"Bericht.txt", "fremd"},
             {L"blob:https://fremd.test/77aa", L"Neu.txt", "fremd"},
             {L"http://server.test/bericht", L"Neu.txt", "fremd"},
             {L"https://server.test/liste", L"a:b?.csv", "drei"},
             // Still under way, so not yet in the folder: the name is taken all the same,
             // whatever its case.
             {L"https://server.test/gross", L"Gross.bin", nullptr},
             {L"https://server.test/gross", L"GROSS.bin", nullptr},
         }) {
      EXPECT_EQ(download(window, uri, name, contents), S_OK);
    }
    closeWindow(view);
  });
  view->run();
  const std::string in = core::win::fromWide(folder) + "\\";
  EXPECT_EQ(eventsStartingWith("download "),
            (std::vector<std::string>{
                "download https://server.test/bericht cancelled",
                "download https://server.test/bericht " + in + "Bericht (1).txt no dialog",
                "download blob:https://server.test/5d1c " + in + "Bericht (2).txt no dialog",
                "download https://fremd.test/bericht cancelled",
                "download blob:https://fremd.test/77aa cancelled",
                "download http://server.test/bericht cancelled",
                "download https://server.test/liste " + in + "a_b_.csv no dialog",
                "download https://server.test/gross " + in + "Gross.bin in progress",
                "download https://server.test/gross " + in + "GROSS (1).bin in progress",
            }));
  EXPECT_EQ(fileText(folder + L"\\Bericht.txt"), "alt");
  EXPECT_EQ(fileText(folder + L"\\Bericht (1).txt"), "eins");
  EXPECT_EQ(fileText(folder + L"\\Bericht (2).txt"), "zwei");
  EXPECT_EQ(GetFileAttributesW((folder + L"\\Neu.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_THAT(newLog(), HasSubstr(" Download verweigert: https://fremd.test/bericht\n"));
  EXPECT_THAT(newLog(), HasSubstr(" Download gespeichert: " + in + "Bericht (1).txt\n"));
}

// A login is asked only for the server: a challenge from any other origin (a frame's, another
// scheme's) is cancelled, and its page gets the 401.
TEST_F(Host, OnlyTheServerMayAskForALogin) {
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Anmelden", 500, 400));
  ASSERT_NE(view, nullptr);
  view->restrictCallsToOrigin("https://server.test:443");
  using Challenge = HRESULT (*)(HWND, const wchar_t*);
  const auto challenge = standinFunction<Challenge>("standinAuthentication");
  ASSERT_NE(challenge, nullptr);
  view->navigate("https://server.test/konsole");
  whenDocument(view, "https://server.test/konsole", [&] {
    const HWND window = windowOf(view);
    for (const wchar_t* uri : {L"https://server.test/geschuetzt", L"https://fremd.test/rahmen",
                               L"http://server.test/geschuetzt", L"https://server.test:8443/x"}) {
      EXPECT_EQ(challenge(window, uri), S_OK);
    }
    closeWindow(view);
  });
  view->run();
  EXPECT_EQ(eventsStartingWith("authentication "),
            (std::vector<std::string>{
                "authentication https://server.test/geschuetzt dialog",
                "authentication https://fremd.test/rahmen cancelled",
                "authentication http://server.test/geschuetzt cancelled",
                "authentication https://server.test:8443/x cancelled",
            }));
  EXPECT_THAT(newLog(), HasSubstr(" Anmeldung abgelehnt: https://fremd.test/rahmen\n"));
}

// The program's script dialog over `owner`, if one is open.
HWND scriptDialogOver(HWND owner) {
  const HWND dialog = FindWindowExW(nullptr, nullptr, L"VeskScriptDialog", nullptr);
  return dialog != nullptr && GetWindow(dialog, GW_OWNER) == owner ? dialog : nullptr;
}
std::wstring textOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}
// What the technician sees of it: title, the page's text, the field, the buttons.
struct ScriptDialogSeen {
  std::wstring title, text, field;
  bool ok = false, cancel = false, leave = false;
  bool ownerDisabled = false;
  bool operator==(const ScriptDialogSeen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ScriptDialogSeen& seen) {
  return out << core::win::fromWide(seen.title) << " | " << core::win::fromWide(seen.text) << " | "
             << core::win::fromWide(seen.field) << " | ok " << seen.ok << " cancel " << seen.cancel
             << " leave " << seen.leave << " disabled " << seen.ownerDisabled;
}
ScriptDialogSeen seeScriptDialog(HWND owner) {
  ScriptDialogSeen seen;
  const HWND dialog = scriptDialogOver(owner);
  if (dialog == nullptr) return seen;
  seen.title = textOf(dialog);
  const HWND message = FindWindowExW(dialog, nullptr, L"EDIT", nullptr);
  seen.text = textOf(message);
  if (const HWND field = FindWindowExW(dialog, message, L"EDIT", nullptr))
    seen.field = textOf(field);
  seen.ok = FindWindowExW(dialog, nullptr, L"BUTTON", L"OK") != nullptr;
  seen.cancel = FindWindowExW(dialog, nullptr, L"BUTTON", L"Abbrechen") != nullptr;
  seen.leave = FindWindowExW(dialog, nullptr, L"BUTTON", L"Verlassen") != nullptr;
  seen.ownerDisabled = !IsWindowEnabled(owner);
  return seen;
}

// alert, confirm, prompt and beforeunload get the program's own dialog only from the server's
// trusted page: its window over the session window (disabled meanwhile, and not in front for
// the keys), the page waiting under the event's deferral until the technician answers with a
// button or the keyboard. Any other page's dialog (other origins, the server's page before its
// greeting, a second one while one is open) is dismissed at once, with one line per document.
// The runtime names no frame: the decision is by the dialog's address.
TEST_F(Host, OnlyTheServersTrustedPageGetsTheProgramsOwnScriptDialog) {
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Dialoge", 500, 400));
  ASSERT_NE(view, nullptr);
  view->restrictCallsToOrigin("https://server.test:443");
  using Dialog = HRESULT (*)(HWND, const wchar_t*, int, const wchar_t*, const wchar_t*);
  const auto dialog = standinFunction<Dialog>("standinScriptDialog");
  ASSERT_NE(dialog, nullptr);
  const wchar_t* const server = L"https://server.test/konsole";
  std::vector<ScriptDialogSeen> seen;
  bool noDialogForOthers = false, keysToTheSystem = false, keysBackAfter = false;
  bool waitedBehind = false, focusedWhenTurnedTo = false;
  HWND other = nullptr;
  view->navigate("https://server.test/konsole");
  whenDocument(view, "https://server.test/konsole", [&] {
    const HWND window = windowOf(view);
    EXPECT_EQ(dialog(window, server, 0, L"vor dem Gruß", L""), S_OK);
    greet(view, "d1");
    EXPECT_EQ(dialog(window, L"https://fremd.test/rahmen", 0, L"fremd", L""), S_OK);
    EXPECT_EQ(dialog(window, L"https://fremd.test/rahmen", 2, L"Passwort?", L""), S_OK);
    EXPECT_EQ(dialog(window, L"http://server.test/konsole", 1, L"unsicher", L""), S_OK);
    noDialogForOthers = FindWindowExW(nullptr, nullptr, L"VeskScriptDialog", nullptr) == nullptr;
    bridge::registerSessionWindow(view);
    EXPECT_EQ(dialog(window, server, 2, L"Name?\nBitte eingeben", L"Vorgabe"), S_OK);
    seen.push_back(seeScriptDialog(window));
    const HWND prompt = scriptDialogOver(window);
    keysToTheSystem = prompt != nullptr && GetForegroundWindow() == prompt &&
                      bridge::foregroundSession() == nullptr;
    EXPECT_EQ(dialog(window, server, 0, L"zweiter", L""), S_OK);  // while one is open
    SetWindowTextW(
        FindWindowExW(prompt, FindWindowExW(prompt, nullptr, L"EDIT", nullptr), L"EDIT", nullptr),
        L"Antwort");
    SendMessageW(FindWindowExW(prompt, nullptr, L"BUTTON", L"OK"), BM_CLICK, 0, 0);
    keysBackAfter = bridge::foregroundSession() != nullptr;
    bridge::unregisterSessionWindow(view);
    // confirm, answered with Escape through the window's loop.
    EXPECT_EQ(dialog(window, server, 1, L"Sitzung beenden?", L""), S_OK);
    seen.push_back(seeScriptDialog(window));
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
    when(
        view, [window] { return scriptDialogOver(window) == nullptr; },
        [&, window] {
          // alert, answered with Enter.
          EXPECT_EQ(dialog(window, server, 0, L"Gespeichert.", L""), S_OK);
          seen.push_back(seeScriptDialog(window));
          PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
          when(
              view, [window] { return scriptDialogOver(window) == nullptr; },
              [&, window] {
                // beforeunload: the leave question, not the page's words.
                EXPECT_EQ(dialog(window, server, 3, L"", L""), S_OK);
                seen.push_back(seeScriptDialog(window));
                SendMessageW(
                    FindWindowExW(scriptDialogOver(window), nullptr, L"BUTTON", L"Verlassen"),
                    BM_CLICK, 0, 0);
                // The technician types into another window: the dialog waits without taking
                // the keyboard, and has it once they turn to it.
                other = CreateWindowExW(0, L"STATIC", L"anderes", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                        0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
                SetForegroundWindow(other);
                EXPECT_EQ(dialog(window, server, 0, L"im Hintergrund", L""), S_OK);
                const HWND waiting = scriptDialogOver(window);
                waitedBehind = waiting != nullptr && IsWindowVisible(waiting) &&
                               GetForegroundWindow() == other;
                SetForegroundWindow(waiting);
                focusedWhenTurnedTo =
                    GetFocus() == FindWindowExW(waiting, nullptr, L"BUTTON", L"OK");
                PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
                when(
                    view, [window] { return scriptDialogOver(window) == nullptr; },
                    [&, window] {
                      // One left open goes with its window, dismissed.
                      EXPECT_EQ(dialog(window, server, 1, L"offen", L""), S_OK);
                      closeWindow(view);
                    });
              });
        });
  });
  view->run();
  EXPECT_TRUE(noDialogForOthers);
  EXPECT_TRUE(keysToTheSystem);
  EXPECT_TRUE(keysBackAfter);
  EXPECT_TRUE(waitedBehind);
  EXPECT_TRUE(focusedWhenTurnedTo);
  DestroyWindow(other);
  const std::wstring title = L"Nachricht von https://server.test";
  EXPECT_EQ(seen, (std::vector<ScriptDialogSeen>{
                      {title, L"Name?\r\nBitte eingeben", L"Vorgabe", true, true, false, true},
                      {title, L"Sitzung beenden?", L"", true, true, false, true},
                      {title, L"Gespeichert.", L"", true, false, false, true},
                      {title, core::win::wideText(browserview::kLeavePageQuestion), L"", false,
                       true, true, true},
                  }));
  EXPECT_EQ(eventsStartingWith("dialog "),
            (std::vector<std::string>{
                "dialog 0 https://server.test/konsole dismissed",
                "dialog 0 https://fremd.test/rahmen dismissed",
                "dialog 2 https://fremd.test/rahmen dismissed",
                "dialog 1 http://server.test/konsole dismissed",
                "dialog 2 https://server.test/konsole waiting",
                "dialog 0 https://server.test/konsole dismissed",
                "dialog 2 https://server.test/konsole accepted Antwort",
                "dialog 1 https://server.test/konsole waiting",
                "dialog 1 https://server.test/konsole dismissed",
                "dialog 0 https://server.test/konsole waiting",
                "dialog 0 https://server.test/konsole accepted",
                "dialog 3 https://server.test/konsole waiting",
                "dialog 3 https://server.test/konsole accepted",
                "dialog 0 https://server.test/konsole waiting",
                "dialog 0 https://server.test/konsole accepted",
                "dialog 1 https://server.test/konsole waiting",
                "dialog 1 https://server.test/konsole dismissed",
            }));
  // One line for the document, whichever of its dialogs were refused.
  const std::string log = newLog();
  EXPECT_THAT(log, HasSubstr(" Dialog unterdrückt: \"https://server.test/konsole\"\n"));
  EXPECT_EQ(log.find("Dialog unterdrückt"), log.rfind("Dialog unterdrückt"));
}

// What the desktop was handed to show (the notifier a test puts in place of the notification
// area, which Wine under Xvfb does not have).
std::mutex notifiedMutex;
std::vector<std::string> notified;
bool recordNotification(HWND owner, const std::wstring& title, const std::wstring& body) {
  std::lock_guard<std::mutex> lock(notifiedMutex);
  notified.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(owner)) + " " +
                     core::win::fromWide(title) + ": " + core::win::fromWide(body));
  return true;
}

// A notification of the server's trusted page is the desktop's, shown by the program and told to
// the page as shown; any other (another origin, another scheme, the server's page before its
// greeting) is dropped, one line per origin; the runtime shows none of its own. A runtime
// without the event says so once.
TEST_F(Host, NotificationsOfTheServersTrustedPageGoToTheDesktopAndOthersAreDropped) {
  const browserview::win::DesktopNotifier before =
      browserview::win::replaceDesktopNotifier(&recordNotification);
  notified.clear();
  using Notify = HRESULT (*)(HWND, const wchar_t*, const wchar_t*, const wchar_t*);
  const auto notify = standinFunction<Notify>("standinNotification");
  ASSERT_NE(notify, nullptr);
  std::string window;
  for (const bool older : {false, true}) {
    const ScopedEnvironmentVariable without("VESK_STANDIN_NO_WEBVIEW24",
                                            older ? std::optional<std::string>("1") : std::nullopt);
    std::shared_ptr<BrowserView> view =
        browserview::createBrowserView(options("Benachrichtigungen", 500, 400));
    ASSERT_NE(view, nullptr);
    view->restrictCallsToOrigin("https://server.test:443");
    view->navigate("https://server.test/konsole");
    whenDocument(view, "https://server.test/konsole", [&, older] {
      const HWND handle = windowOf(view);
      if (!older) window = std::to_string(reinterpret_cast<std::uintptr_t>(handle));
      EXPECT_EQ(notify(handle, L"https://server.test/", L"Zu früh", L"vor dem Gruß"), S_OK);
      greet(view, "n1");
      EXPECT_EQ(notify(handle, L"https://server.test/", L"Neue Sitzung", L"Kunde wartet"), S_OK);
      EXPECT_EQ(notify(handle, L"https://fremd.test/", L"Gewinn", L"Klicken Sie hier"), S_OK);
      EXPECT_EQ(notify(handle, L"https://fremd.test/", L"Gewinn", L"noch einmal"), S_OK);
      EXPECT_EQ(notify(handle, L"http://server.test/", L"Unsicher", L""), S_OK);
      closeWindow(view);
    });
    view->run();
  }
  browserview::win::replaceDesktopNotifier(before);
  EXPECT_EQ(eventsStartingWith("notification "),
            (std::vector<std::string>{
                "notification https://server.test/ Zu früh handled",
                "notification https://server.test/ Neue Sitzung handled shown",
                "notification https://fremd.test/ Gewinn handled",
                "notification https://fremd.test/ Gewinn handled",
                "notification http://server.test/ Unsicher handled",
                // Without the event: the runtime's own way, for what the page's permission
                // (PermissionRequested, another test) lets through.
                "notification https://server.test/ Zu früh runtime UI",
                "notification https://server.test/ Neue Sitzung runtime UI",
                "notification https://fremd.test/ Gewinn runtime UI",
                "notification https://fremd.test/ Gewinn runtime UI",
                "notification http://server.test/ Unsicher runtime UI",
            }));
  EXPECT_EQ(notified, std::vector<std::string>{window + " Neue Sitzung: Kunde wartet"});
  const std::string log = newLog();
  EXPECT_THAT(log, HasSubstr(" Benachrichtigung verworfen: https://fremd.test/\n"));
  EXPECT_EQ(log.find("verworfen: https://fremd.test/"),
            log.rfind("verworfen: https://fremd.test/"));
  EXPECT_THAT(log, HasSubstr(" Benachrichtigung verworfen: https://server.test/\n"));
  EXPECT_THAT(log, HasSubstr(" Browser-Laufzeit meldet keine Benachrichtigungen: die des Servers "
                             "zeigt sie selbst\n"));
}

TEST_F(Host, ViewInsideAGivenParentWindowFillsIt) {
  const HWND parent = CreateWindowExW(0, L"STATIC", L"Eltern", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                                      10, 500, 400, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  ViewOptions o = options("innen", 0, 0);
  o.parent = reinterpret_cast<browserview::NativeWindow>(parent);
  o.centered = false;
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(o);
  ASSERT_NE(view, nullptr);
  const HWND child = windowOf(view);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_CHILD);
  RECT area, inner;
  GetClientRect(parent, &area);
  GetClientRect(child, &inner);
  EXPECT_EQ(inner.right, area.right);
  EXPECT_EQ(inner.bottom, area.bottom);
  view->post([&] { DestroyWindow(parent); });
  view->run();
  EXPECT_FALSE(IsWindow(child));
}

// A view on a thread of its own, as a session window runs: created, then run until closed.
class ViewThread {
 public:
  ViewThread(const ViewOptions& o, std::function<void(std::shared_ptr<BrowserView>)> beforeRun,
             std::function<void(std::shared_ptr<BrowserView>)> afterRun)
      : thread_([this, o, beforeRun, afterRun] {
          CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
          threadId_ = GetCurrentThreadId();
          std::shared_ptr<BrowserView> view = browserview::createBrowserView(o);
          if (view) beforeRun(view);
          created_.set_value(view);
          if (view) {
            view->run();
            afterRun(view);
          }
          view.reset();
          CoUninitialize();
        }) {}
  ~ViewThread() { join(); }
  std::shared_ptr<BrowserView> view() { return created_.get_future().get(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  DWORD threadId() const { return threadId_; }

 private:
  std::promise<std::shared_ptr<BrowserView>> created_;
  std::atomic<DWORD> threadId_{0};
  std::thread thread_;
};

TEST_F(Host, ViewsOnTheirOwnThreadsCloseOneByOneAndReleaseTheBrowserOnTheirThread) {
  std::shared_ptr<BrowserView> main = browserview::createBrowserView(options("Haupt", 500, 400));
  ASSERT_NE(main, nullptr);
  const HWND mainWindow = windowOf(main);

  std::atomic<bool> sessionLoopEnded{false};
  ViewThread session(
      options("Sitzung", 400, 300), [](std::shared_ptr<BrowserView>) {},
      [&](std::shared_ptr<BrowserView>) { sessionLoopEnded = true; });
  std::shared_ptr<BrowserView> sessionView = session.view();
  ASSERT_NE(sessionView, nullptr);
  const HWND other = windowOf(sessionView);
  EXPECT_NE(other, mainWindow);

  bool mainAliveAfterSession = false;
  main->post([&] { PostMessageW(other, WM_CLOSE, 0, 0); });
  main->post([&] {
    session.join();
    mainAliveAfterSession = IsWindow(mainWindow) && !IsWindow(other);
    closeWindow(main);
  });
  main->run();
  EXPECT_TRUE(sessionLoopEnded);
  EXPECT_TRUE(mainAliveAfterSession);
  EXPECT_FALSE(IsWindow(mainWindow));
  // The session view's last reference goes here, on the main thread; its browser objects went
  // on its own thread, when its window closed.
  const std::string sessionThread = std::to_string(session.threadId());
  sessionView.reset();
  EXPECT_THAT(standinEvents(),
              testing::IsSupersetOf({"controller released on thread " + sessionThread,
                                     "webview released on thread " + sessionThread}));
  const std::string mainThread = std::to_string(GetCurrentThreadId());
  EXPECT_EQ(eventsStartingWith("controller released on thread ").size(), 2u);
  EXPECT_THAT(eventsStartingWith("controller released on thread "),
              testing::Contains("controller released on thread " + mainThread));
}

TEST_F(Host, ViewDroppedOnAnotherThreadWhileOpenReleasesTheBrowserOnItsOwnThread) {
  std::promise<std::shared_ptr<BrowserView>> handOver;
  std::promise<void> dropped;
  std::atomic<DWORD> ownerThread{0};
  std::thread owner([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ownerThread = GetCurrentThreadId();
    std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("weg", 300, 200));
    const HWND window = view ? windowOf(view) : nullptr;
    handOver.set_value(std::move(view));
    dropped.get_future().wait();
    // The view is gone; its window's messages still arrive on this thread.
    MSG message;
    while (IsWindow(window) && GetMessageW(&message, nullptr, 0, 0) > 0) {
      DispatchMessageW(&message);
    }
    CoUninitialize();
  });
  std::shared_ptr<BrowserView> view = handOver.get_future().get();
  ASSERT_NE(view, nullptr);
  view.reset();
  dropped.set_value();
  owner.join();
  const std::string thread = std::to_string(ownerThread);
  EXPECT_THAT(standinEvents(), testing::IsSupersetOf({std::string("close"),
                                                      "controller released on thread " + thread,
                                                      "webview released on thread " + thread}));
}

TEST_F(Host, SessionWindowsOnTheirThreadsAreInTheTableWhileTheyRunAndFoundInFront) {
  std::shared_ptr<BrowserView> main = browserview::createBrowserView(options("Haupt", 500, 400));
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(bridge::sessionWindowCount(), 0u);
  // The page of another origin is one the operator listed: shown, never trusted.
  browserview::allowOtherOrigins({"https://other.test"});
  std::vector<std::unique_ptr<ViewThread>> sessions;
  for (int i = 0; i < 2; ++i) {
    sessions.push_back(std::make_unique<ViewThread>(
        options("Sitzung " + std::to_string(i), 400, 300),
        [](std::shared_ptr<BrowserView> view) {
          view->restrictCallsToOrigin("https://server.test:443");
          bridge::registerSessionWindow(view);
          view->navigate("https://server.test/session.html?1");
          whenDocument(view, "https://server.test/session.html?1", [view] { greet(view, "s"); });
        },
        [](std::shared_ptr<BrowserView> view) { bridge::unregisterSessionWindow(view); }));
  }
  std::shared_ptr<BrowserView> one = sessions[0]->view();
  std::shared_ptr<BrowserView> two = sessions[1]->view();
  browserview::allowOtherOrigins({});
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(bridge::sessionWindowCount(), 2u);
  // Their documents start on their own threads; the second window then goes to a page of
  // another origin, and from then on it is no session window for the keys.
  const auto waitFor = [](const std::function<bool()>& condition) {
    for (int i = 0; i < 500 && !condition(); ++i) Sleep(10);
  };
  waitFor([&] { return one->trustedDocument() && two->trustedDocument(); });
  two->post([two] { two->navigate("https://other.test/fremd"); });
  waitFor([&] { return two->trustedDocument() == nullptr; });

  // Wine under Xvfb has no window manager: SetForegroundWindow of our own process's windows is
  // always granted, which Windows grants only to the process in front. A window of another
  // thread comes to the front once that thread has handled its activation, so wait for it.
  const auto bringToFront = [](HWND window) {
    SetForegroundWindow(window);
    for (int i = 0; i < 300 && GetAncestor(GetForegroundWindow(), GA_ROOT) != window; ++i) {
      Sleep(10);
    }
  };
  std::vector<std::shared_ptr<BrowserView>> inFront;
  std::shared_ptr<BrowserView> oneDocument;
  std::shared_ptr<BrowserView> afterOneClosed = nullptr;
  size_t countAfterOneClosed = 99;
  const HWND other = CreateWindowExW(0, L"STATIC", L"fremd", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                     200, 100, nullptr, nullptr, nullptr, nullptr);
  main->post([&] {
    bringToFront(windowOf(main));
    inFront.push_back(bridge::foregroundSession());
    bringToFront(windowOf(one));
    inFront.push_back(bridge::foregroundSession());
    bringToFront(windowOf(two));
    inFront.push_back(bridge::foregroundSession());
    bringToFront(other);
    inFront.push_back(bridge::foregroundSession());
    oneDocument = one->trustedDocument();
    // Closing one session removes only its own entry.
    SendMessageW(windowOf(two), WM_CLOSE, 0, 0);
    sessions[1]->join();
    countAfterOneClosed = bridge::sessionWindowCount();
    afterOneClosed = bridge::sessionWindowAt(one->nativeWindow());
    SendMessageW(windowOf(one), WM_CLOSE, 0, 0);
    sessions[0]->join();
    closeWindow(main);
  });
  main->run();
  DestroyWindow(other);
  ASSERT_EQ(inFront.size(), 4u);
  EXPECT_EQ(inFront[0], nullptr);
  ASSERT_NE(inFront[1], nullptr);
  EXPECT_EQ(inFront[1], oneDocument) << "the session's current document";
  EXPECT_EQ(inFront[1]->nativeWindow(), one->nativeWindow());
  EXPECT_EQ(inFront[2], nullptr) << "a session window on a page of another origin";
  EXPECT_EQ(inFront[3], nullptr);
  EXPECT_EQ(countAfterOneClosed, 1u);
  EXPECT_EQ(afterOneClosed, one);
  EXPECT_EQ(bridge::sessionWindowCount(), 0u);
  // No foreground window at all is no session window either.
  EXPECT_EQ(bridge::sessionWindowAt(0), nullptr);
}

// The spare session window (bridge/spare_view.h): made on a thread of its own with its browser
// and its hidden window ahead of use, then taken by a session.
constexpr char kSpareServer[] = "https://server.test";

// This process's top-level window of that title, visible or not; null when there is none.
HWND windowTitled(const std::string& title) {
  struct Search {
    std::wstring title;
    HWND found = nullptr;
  } search;
  core::Result<std::wstring> wide = core::win::toWide(title);
  if (!wide) return nullptr;
  search.title = *wide;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        if (process == GetCurrentProcessId() && s->title == text) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool eventuallyWithin(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    if (condition()) return true;
  }
  return condition();
}

TEST_F(Host,
       SpareSessionWindowWaitsHiddenWithItsBrowserMadeAndItsFirstPageShowsItAsASessionWindow) {
  clearStandinEvents();
  std::atomic<int> spares{0};
  bridge::Program program;
  program.appVersion = "dev";
  program.newView = [](const std::string& title, unsigned width, unsigned height) {
    return browserview::createBrowserView(options(title, width, height));
  };
  // One spare; the one asked for after it is taken is refused, so none outlives the test.
  program.newSpareView = [&spares](const std::string& title, unsigned width, unsigned height) {
    if (spares++ > 0) return std::shared_ptr<BrowserView>();
    ViewOptions o = options(title, width, height);
    o.shownByNavigate = true;
    return browserview::createBrowserView(o);
  };
  bridge::prepareSpareSession(kSpareServer, program);
  ASSERT_TRUE(eventuallyWithin([] { return bridge::spareSessionReady(); }));

  // Its browser is made and has the page functions, in a window nobody sees, on no page.
  const HWND window = windowTitled(bridge::kSessionWindowTitle);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  std::vector<std::string> scripts = eventsStartingWith("startup ");
  const auto hasScript = [&](const std::string& part) {
    for (const std::string& script : scripts) {
      if (script.find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasScript("window.veskApp")) << scripts.size();
  for (const char* name : {"veskOpenSession", "veskSetTitle", "veskSaveChunk", "veskSaveDone"}) {
    EXPECT_TRUE(hasScript(name)) << name;
  }
  EXPECT_TRUE(eventsStartingWith("navigate ").empty());
  EXPECT_EQ(bridge::sessionWindowCount(), 0u);

  // Taken: the page goes into it, it shows and is a session window until it closes.
  ASSERT_TRUE(bridge::takeSpareSession("https://server.test/session.html?x", kSpareServer));
  EXPECT_FALSE(bridge::takeSpareSession("https://server.test/session.html?y", kSpareServer));
  ASSERT_TRUE(eventuallyWithin(
      [&] { return IsWindowVisible(window) && !eventsStartingWith("navigate ").empty(); }));
  EXPECT_EQ(eventsStartingWith("navigate "),
            std::vector<std::string>{"navigate https://server.test/session.html?x"});
  EXPECT_EQ(bridge::sessionWindowCount(), 1u);
  EXPECT_NE(bridge::sessionWindowAt(reinterpret_cast<browserview::NativeWindow>(window)), nullptr);

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(
      eventuallyWithin([&] { return bridge::sessionWindowCount() == 0 && !IsWindow(window); }));
  // The next spare is asked for a while after the page (refused here).
  EXPECT_TRUE(eventuallyWithin([&] { return spares.load() == 2; }));
}

// The spares a test's program makes, each kept weakly so the test can reach its thread; past
// `limit` of them the next one asked for is refused, so none outlives the test. What the
// runtime had recorded when the first was asked for is kept.
struct Spares {
  explicit Spares(int most) : limit(most) {}
  const int limit;
  std::atomic<int> asked{0};
  std::mutex mutex;
  std::vector<std::weak_ptr<BrowserView>> made;
  std::vector<std::string> eventsAtFirst;
  std::shared_ptr<BrowserView> at(size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    return index < made.size() ? made[index].lock() : nullptr;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return made.size();
  }
};

bridge::Program spareProgram(const std::shared_ptr<Spares>& spares) {
  bridge::Program program;
  program.appVersion = "dev";
  program.newView = [](const std::string& title, unsigned width, unsigned height) {
    return browserview::createBrowserView(options(title, width, height));
  };
  program.newSpareView = [spares](const std::string& title, unsigned width,
                                  unsigned height) -> std::shared_ptr<BrowserView> {
    if (spares->asked++ == 0) {
      std::lock_guard<std::mutex> lock(spares->mutex);
      spares->eventsAtFirst = standinEvents();
    }
    if (spares->asked.load() > spares->limit) return nullptr;
    ViewOptions o = options(title, width, height);
    o.shownByNavigate = true;
    std::shared_ptr<BrowserView> view = browserview::createBrowserView(o);
    std::lock_guard<std::mutex> lock(spares->mutex);
    spares->made.push_back(view);
    return view;
  };
  return program;
}

TEST_F(Host, ASpareWhoseProcessDiedIsReplacedWithoutAReloadOrAMessage) {
  using Fail = HRESULT (*)(HWND, int);
  // The page's process; the browser process, with a runtime that says when it has gone and
  // with an older one that does not (the first pause stands in for that word).
  const struct {
    int failed;
    bool exitEvent;
  } cases[] = {{browserview::webview2::kRenderProcessExited, true},
               {browserview::webview2::kBrowserProcessExited, true},
               {browserview::webview2::kBrowserProcessExited, false}};
  for (const auto& c : cases) {
    const int failed = c.failed;
    SCOPED_TRACE(testing::Message() << failed << (c.exitEvent ? "" : " without the exit event"));
    const ScopedEnvironmentVariable exitEvent(
        "VESK_STANDIN_NO_EXIT_EVENT", c.exitEvent ? std::nullopt : std::optional<std::string>("1"));
    clearStandinEvents();
    const size_t logBefore = readLog(logPath()).size();
    const auto spares = std::make_shared<Spares>(2);
    const bridge::Program program = spareProgram(spares);
    bridge::prepareSpareSession(kSpareServer, program);
    ASSERT_TRUE(eventuallyWithin([&] { return bridge::spareSessionReady(); }));
    HWND first = nullptr;
    if (const std::shared_ptr<BrowserView> spare = spares->at(0)) {
      first = windowOf(spare);
      // On the spare's own thread, as the runtime's report comes there.
      spare->post([first, failed] { standinFunction<Fail>("standinFailProcess")(first, failed); });
    }
    ASSERT_NE(first, nullptr);

    // The spare went (its window with it) and a new one waits in its place, hidden, on no page.
    ASSERT_TRUE(eventuallyWithin(
        [&] { return !IsWindow(first) && spares->count() == 2 && bridge::spareSessionReady(); }));
    const HWND second = windowTitled(bridge::kSessionWindowTitle);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(IsWindowVisible(second));
    EXPECT_TRUE(eventsStartingWith("navigate ").empty()) << "nothing is loaded again";
    // No line of a crash, and the new spare's browser did not meet the old browser process
    // still holding the data folder ("in use").
    const std::string log = readLog(logPath()).substr(logBefore);
    for (const char* line :
         {"abgestürzt", "Browser-Prozess beendet", "neu geladen", "failed with"}) {
      EXPECT_THAT(log, Not(HasSubstr(line)));
    }

    // The new one is a session window like any other when taken.
    ASSERT_TRUE(bridge::takeSpareSession("https://server.test/session.html?n", kSpareServer));
    ASSERT_TRUE(eventuallyWithin([&] { return IsWindowVisible(second); }));
    EXPECT_EQ(crashMessageOf(second), kNoMessage);
    EXPECT_EQ(eventsStartingWith("navigate "),
              std::vector<std::string>{"navigate https://server.test/session.html?n"});
    // The next spare follows its page (refused here); then the window closes.
    EXPECT_TRUE(eventuallyWithin([&] { return spares->asked.load() == 3; }));
    PostMessageW(second, WM_CLOSE, 0, 0);
    EXPECT_TRUE(
        eventuallyWithin([&] { return bridge::sessionWindowCount() == 0 && !IsWindow(second); }));
  }
}

TEST_F(Host, ASpareTakenBeforeItsEndedBrowserProcessHasGoneBecomesTheSessionWindow) {
  using Fail = HRESULT (*)(HWND, int);
  // The old browser process holds on long enough for the spare to be taken meanwhile.
  const ScopedEnvironmentVariable busy("VESK_STANDIN_BUSY_MS", "2000");
  const auto spares = std::make_shared<Spares>(1);
  const bridge::Program program = spareProgram(spares);
  bridge::prepareSpareSession(kSpareServer, program);
  ASSERT_TRUE(eventuallyWithin([&] { return bridge::spareSessionReady(); }));
  std::shared_ptr<BrowserView> spare = spares->at(0);
  ASSERT_NE(spare, nullptr);
  const HWND window = windowOf(spare);
  spare->post([window] {
    standinFunction<Fail>("standinFailProcess")(window,
                                                browserview::webview2::kBrowserProcessExited);
  });
  ASSERT_TRUE(eventuallyWithin([] { return !eventsStartingWith("process failed ").empty(); }));
  // Taken on its own thread once the report was handled there (queued after it).
  std::atomic<bool> taken{false};
  spare->post([&taken] {
    taken = bridge::takeSpareSession("https://server.test/session.html?t", kSpareServer);
  });
  spare.reset();

  // Its new browser, once the old process has gone, loads the session's page in the same window.
  ASSERT_TRUE(eventuallyWithin(
      [&] { return !eventsStartingWith("navigate https://server.test/session.html?t").empty(); }));
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(crashMessageOf(window), kNoMessage);
  EXPECT_EQ(bridge::sessionWindowCount(), 1u);
  EXPECT_EQ(eventsStartingWith("controller made ").size(), 2u) << "the spare's and its new one";
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(
      eventuallyWithin([&] { return bridge::sessionWindowCount() == 0 && !IsWindow(window); }));
  // The next one, refused, after the session's page.
  EXPECT_TRUE(eventuallyWithin([&] { return spares->asked.load() == 2; }));
}

TEST_F(Host, TheSpareIsMadeOnceTheConsoleHasLoaded) {
  const auto spares = std::make_shared<Spares>(0);
  const bridge::Program program = spareProgram(spares);
  std::shared_ptr<BrowserView> console =
      browserview::createBrowserView(options("Konsole", 400, 300));
  ASSERT_NE(console, nullptr);
  bridge::prepareSpareAfterLoad(*console, kSpareServer, program);
  // However long the window waits without a page, no spare is asked for.
  int askedBeforeTheLoad = -1;
  afterMilliseconds(3500, [&] {
    askedBeforeTheLoad = spares->asked.load();
    console->navigate("https://server.test/konsole");
    when(
        console, [&] { return spares->asked.load() > 0; }, [&] { closeWindow(console); });
  });
  console->run();
  EXPECT_EQ(askedBeforeTheLoad, 0);
  EXPECT_EQ(spares->asked.load(), 1);
  // Asked once the page had come, not before.
  std::vector<std::string> events;
  {
    std::lock_guard<std::mutex> lock(spares->mutex);
    events = spares->eventsAtFirst;
  }
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& event) {
    return event.rfind("document https://server.test/konsole", 0) == 0;
  })) << testing::PrintToString(events);
}

// A copy of the stand-in installed as another runtime below the scratch folder; its DLL's path.
std::wstring installStandinCopy(const std::wstring& name, const std::wstring& version) {
  const std::wstring root = scratch() + L"\\" + name;
  const std::wstring folder = root + L"\\" + version + L"\\EBWebView\\x64";
  if (core::createFolders(core::win::fromWide(folder), 0700).failed()) return std::wstring();
  const std::wstring dll = folder + L"\\EmbeddedBrowserWebView.dll";
  const std::wstring standinFolder = standin::dll().substr(0, standin::dll().find_last_of(L'\\'));
  if (!CopyFileW(standin::dll().c_str(), dll.c_str(), FALSE) ||
      !CopyFileW((standinFolder + L"\\EmbeddedBrowserStandinPart.dll").c_str(),
                 (folder + L"\\EmbeddedBrowserStandinPart.dll").c_str(), FALSE)) {
    return std::wstring();
  }
  return dll;
}

TEST_F(Host, OneRuntimePerProcessEvenWhenANewerOneIsRegisteredLater) {
  std::shared_ptr<BrowserView> first = browserview::createBrowserView(options("eins", 300, 200));
  ASSERT_NE(first, nullptr);
  // An update installs a newer runtime beside the running one and registers it.
  const std::wstring root = scratch() + L"\\updated-runtime";
  const std::wstring newer = installStandinCopy(L"updated-runtime", L"2.0.0.0");
  ASSERT_FALSE(newer.empty());
  unregisterRuntime();
  ASSERT_TRUE(registerRuntime(root, L"2.0.0.0"));

  std::shared_ptr<BrowserView> second = browserview::createBrowserView(options("zwei", 300, 200));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetModuleHandleW(newer.c_str()), nullptr);
  EXPECT_EQ(eventsStartingWith("environment ").size(), 2u);
  EXPECT_THAT(newLog(), testing::Not(HasSubstr("Browser-Laufzeit")));
  for (const auto& view : {first, second}) {
    view->post([view] { closeWindow(view); });
    view->run();
  }
}

TEST_F(Host, SessionViewWhoseBrowserFailsOnceIsMadeWithAFreshEnvironment) {
  struct {
    const wchar_t* mode;
    const char* line;
  } cases[] = {{L"environment:1", " Creating environment failed with 8000ffff\n"},
               {L"controller:1", " Creating controller failed with 80070057\n"}};
  for (const auto& c : cases) {
    clearStandinEvents();
    SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", c.mode);
    const size_t before = readLog(logPath()).size();
    ViewThread session(
        options("Sitzung", 400, 300), [](std::shared_ptr<BrowserView> view) { closeWindow(view); },
        [](std::shared_ptr<BrowserView>) {});
    EXPECT_NE(session.view(), nullptr);
    session.join();
    const std::string log = readLog(logPath()).substr(before);
    EXPECT_THAT(log, HasSubstr(c.line));
    EXPECT_EQ(log.find(" failed with "), log.rfind(" failed with ")) << log;
    EXPECT_EQ(eventsStartingWith("environment ").size(), 2u);
  }
}

TEST_F(Host, SessionViewWhoseBrowserFailsTwiceFailsAloneWhileTheMainWindowLivesOn) {
  std::shared_ptr<BrowserView> main = browserview::createBrowserView(options("Haupt", 500, 400));
  ASSERT_NE(main, nullptr);
  struct {
    const wchar_t* mode;
    const char* line;
  } cases[] = {{L"environment:2", " Creating environment failed with 8000ffff\n"},
               {L"controller:2", " Creating controller failed with 80070057\n"},
               {L"controller", " Creating controller failed with 80070057\n"}};
  for (const auto& c : cases) {
    clearStandinEvents();
    SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", c.mode);
    const size_t before = readLog(logPath()).size();
    ViewThread session(
        options("Sitzung", 400, 300), [](std::shared_ptr<BrowserView>) {},
        [](std::shared_ptr<BrowserView>) {});
    EXPECT_EQ(session.view(), nullptr);
    session.join();
    const std::string log = readLog(logPath()).substr(before);
    const size_t first = log.find(c.line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(c.line, first + 1), std::string::npos) << "one try more: " << log;
    EXPECT_EQ(eventsStartingWith("environment ").size(), 2u);
    // Its window went with it.
    EXPECT_EQ(FindWindowW(L"VeskBrowserView", L"Sitzung"), nullptr);
  }
  SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", nullptr);
  bool mainRan = false;
  main->post([&] {
    mainRan = IsWindowVisible(windowOf(main));
    closeWindow(main);
  });
  main->run();
  EXPECT_TRUE(mainRan);
}

namespace kind = browserview::webview2;
constexpr char kKonsole[] = "https://server.test/konsole";
constexpr char kEchoCall[] = R"({"id":1,"doc":"g","name":"veskEcho","args":["wieder"]})";
constexpr char kEchoSettled[] =
    R"(execute window.veskRpc && window.veskRpc.settle(1, true, "\"wieder\"", "g");)";
// The view's top document greets as it starts (a greeting more of the same document changes
// nothing) and calls veskEcho. On the view's thread.
void greetAndCall(const std::shared_ptr<BrowserView>& view) {
  greet(view, "g");
  pageMessage(view, kEchoCall);
}

// Once `reported` holds, and one turn later (a report is handled from the loop after it
// arrived): what the window shows and which document it holds; then the page makes a call and
// the window is closed.
void afterReportsLookAndClose(const std::shared_ptr<BrowserView>& view, HWND window,
                              std::function<bool()> reported, CrashMessageSeen& seen,
                              std::string& document) {
  when(view, std::move(reported), [view, window, &seen, &document] {
    view->post([view, window, &seen, &document] {
      seen = crashMessageOf(window);
      document = documentOf(view);
      greetAndCall(view);
      closeWindow(view);
    });
  });
}

// A view on the test's thread with a binding and a start-up script, loading the console page.
std::shared_ptr<BrowserView> consoleView(const std::string& title,
                                         std::vector<std::string>& calls) {
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(options(title, 500, 400));
  if (!view) return view;
  bindEcho(view, calls);
  view->addStartupScript("window.veskApp = { version: \"dev\" };");
  view->navigate(kKonsole);
  return view;
}

TEST_F(Host, PageWhoseProcessEndedComesBackWithItsScriptsAndBindingsAndAgainShowsTheMessage) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("Absturz", calls);
  ASSERT_NE(view, nullptr);
  const HWND window = windowOf(view);
  size_t logBeforeCrash = 0;
  CrashMessageSeen afterReload, afterSecondCrash, afterClick;
  std::vector<std::string> eventsAfterReload, eventsAfterSecondCrash;
  whenDocument(view, kKonsole, [&] {
    clearStandinEvents();
    logBeforeCrash = readLog(logPath()).size();
    ASSERT_EQ(failProcess(view, kind::kRenderProcessExited), S_OK);
    // The page is gone at once; the runtime reports it later and the host loads it again.
    EXPECT_EQ(documentOf(view), "");
    whenDocument(view, kKonsole, [&] {
      greetAndCall(view);
      afterReload = crashMessageOf(window);
      eventsAfterReload = standinEvents();
      clearStandinEvents();
      // Dead again right after the reload: the message instead of one more reload.
      failProcess(view, kind::kRenderProcessExited);
      when(
          view, [&] { return crashMessageOf(window).text; },
          [&] {
            afterSecondCrash = crashMessageOf(window);
            eventsAfterSecondCrash = standinEvents();
            clearStandinEvents();
            click(window, L"Neu laden");
            whenDocument(view, kKonsole, [&] {
              afterClick = crashMessageOf(window);
              closeWindow(view);
            });
          });
    });
  });
  view->run();

  EXPECT_EQ(calls, std::vector<std::string>{"wieder"});
  EXPECT_EQ(afterReload, kNoMessage);
  // The same browser loads the page again: its start-up scripts and binding stay in place.
  for (const std::string& event : eventsAfterReload) {
    EXPECT_NE(event.rfind("environment ", 0), 0u) << event;
  }
  EXPECT_EQ(count(eventsAfterReload, "navigate https://server.test/konsole"), 1u);
  EXPECT_EQ(count(eventsAfterReload, "document https://server.test/konsole scripts 2"), 1u);
  EXPECT_EQ(count(eventsAfterReload, kEchoSettled), 1u);

  EXPECT_EQ(afterSecondCrash, kCrashMessage);
  EXPECT_EQ(count(eventsAfterSecondCrash, "visible 0"), 1u) << "the browser is hidden";
  for (const std::string& event : eventsAfterSecondCrash) {
    EXPECT_NE(event.rfind("navigate ", 0), 0u) << event;
  }
  // "Neu laden" loads the page again and the browser comes back in front.
  EXPECT_EQ(afterClick, kNoMessage);
  EXPECT_THAT(standinEvents(),
              testing::IsSupersetOf(
                  {std::string("visible 1"), std::string("navigate https://server.test/konsole"),
                   std::string("document https://server.test/konsole scripts 2")}));

  const std::string log = readLog(logPath()).substr(logBeforeCrash);
  const std::string line = " Seite abgestürzt, wird neu geladen: \"https://server.test/konsole\"\n";
  EXPECT_THAT(log, HasSubstr(line));
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  EXPECT_THAT(log, HasSubstr(" Webprozess abgestürzt, wieder gleich nach dem Neuladen: "
                             "\"https://server.test/konsole\"\n"));
}

TEST_F(Host, PageThatDoesNotRespondShowsWaitAndReloadAndWaitingKeepsThePage) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("Hängt", calls);
  ASSERT_NE(view, nullptr);
  const HWND window = windowOf(view);
  CrashMessageSeen shown, afterWait, afterRepeat;
  bool focusOnReload = false;
  size_t logBefore = 0;
  std::string documentAfterWait;
  whenDocument(view, kKonsole, [&] {
    clearStandinEvents();
    logBefore = readLog(logPath()).size();
    failProcess(view, kind::kRenderProcessUnresponsive);
    when(
        view, [&] { return crashMessageOf(window).text; },
        [&] {
          shown = crashMessageOf(window);
          // The window is active: Wine under Xvfb has no window manager and grants our own
          // window the foreground at once (Windows does so for the process in front).
          focusOnReload = GetFocus() == messageControl(window, L"BUTTON", L"Neu laden");
          click(window, L"Warten");
          afterWait = crashMessageOf(window);
          // The runtime goes on reporting the hang every few seconds: the technician chose to
          // wait, so the message stays away.
          failProcess(view, kind::kRenderProcessUnresponsive);
          afterReportsLookAndClose(
              view, window, [] { return eventsStartingWith("process failed 2 ").size() == 2; },
              afterRepeat, documentAfterWait);
        });
  });
  view->run();
  EXPECT_EQ(shown, kHangMessage);
  EXPECT_TRUE(focusOnReload);
  EXPECT_EQ(afterWait, kNoMessage);
  EXPECT_EQ(afterRepeat, kNoMessage);
  // Nothing was loaded again: the same document answers.
  EXPECT_EQ(documentAfterWait, kKonsole);
  EXPECT_EQ(eventsStartingWith("navigate "), std::vector<std::string>{});
  EXPECT_EQ(calls, std::vector<std::string>{"wieder"});
  EXPECT_THAT(standinEvents(), testing::IsSupersetOf({"visible 0", "visible 1"}));
  const std::string log = readLog(logPath()).substr(logBefore);
  const std::string line = " Webprozess antwortet nicht: \"https://server.test/konsole\"\n";
  EXPECT_THAT(log, HasSubstr(line));
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

TEST_F(Host, FrameAndHelperProcessFailuresLeaveThePageAlone) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("Helfer", calls);
  ASSERT_NE(view, nullptr);
  const HWND window = windowOf(view);
  const int kinds[] = {kind::kFrameRenderProcessExited,   kind::kUtilityProcessExited,
                       kind::kSandboxHelperProcessExited, kind::kGpuProcessExited,
                       kind::kPpapiPluginProcessExited,   kind::kPpapiBrokerProcessExited,
                       kind::kUnknownProcessExited};
  CrashMessageSeen seen;
  std::string document;
  whenDocument(view, kKonsole, [&] {
    clearStandinEvents();
    for (int k : kinds) failProcess(view, k);
    afterReportsLookAndClose(
        view, window,
        [&] { return eventsStartingWith("process failed ").size() == std::size(kinds); }, seen,
        document);
  });
  view->run();
  EXPECT_EQ(seen, kNoMessage);
  EXPECT_EQ(document, kKonsole);
  EXPECT_EQ(calls, std::vector<std::string>{"wieder"});
  EXPECT_EQ(eventsStartingWith("navigate "), std::vector<std::string>{});
  EXPECT_EQ(eventsStartingWith("visible "), std::vector<std::string>{});
  EXPECT_EQ(eventsStartingWith("environment "), std::vector<std::string>{});
}

// Which failed process ends the document's trust: the browser process and the page's own
// process take the document with them; a frame's process does not affect the top document,
// the GPU and the other helper processes are started again by the runtime, and a page that
// does not respond is still the page shown. A document that lost its trust gets it back only
// through its successor's greeting.
TEST_F(Host, OnlyTheBrowserProcessAndThePagesProcessEndTheTrust) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("Vertrauen", calls);
  ASSERT_NE(view, nullptr);
  view->restrictCallsToOrigin("https://server.test:443");
  const int keeping[] = {kind::kFrameRenderProcessExited,   kind::kUtilityProcessExited,
                         kind::kSandboxHelperProcessExited, kind::kGpuProcessExited,
                         kind::kPpapiPluginProcessExited,   kind::kPpapiBrokerProcessExited,
                         kind::kUnknownProcessExited,       kind::kRenderProcessUnresponsive};
  std::map<int, bool> trustedAfter;
  bool trustedAgain = false;
  std::function<void(size_t)> failNext;
  // Once the report of failure `index` was handled (one turn after it arrived).
  const auto afterReport = [&](size_t reports, std::function<void()> then) {
    when(
        view, [reports] { return eventsStartingWith("process failed ").size() == reports; },
        [view, then] { view->post(then); });
  };
  failNext = [&](size_t index) {
    if (index < std::size(keeping)) {
      failProcess(view, keeping[index]);
      afterReport(index + 1, [&, index] {
        trustedAfter[keeping[index]] = view->trustedDocument() != nullptr;
        if (keeping[index] == kind::kRenderProcessUnresponsive) pageAnswers(view);
        failNext(index + 1);
      });
      return;
    }
    // The page's process: the trust goes at once, and the page loaded again greets anew.
    clearStandinEvents();
    failProcess(view, kind::kRenderProcessExited);
    afterReport(1, [&] {
      trustedAfter[kind::kRenderProcessExited] = view->trustedDocument() != nullptr;
      whenDocument(view, kKonsole, [&] {
        greet(view, "h");
        trustedAgain = view->trustedDocument() != nullptr;
        clearStandinEvents();
        failProcess(view, kind::kBrowserProcessExited);
        afterReport(1, [&] {
          trustedAfter[kind::kBrowserProcessExited] = view->trustedDocument() != nullptr;
          closeWindow(view);
        });
      });
    });
  };
  whenDocument(view, kKonsole, [&] {
    greet(view, "g");
    EXPECT_NE(view->trustedDocument(), nullptr);
    clearStandinEvents();
    failNext(0);
  });
  view->run();
  for (const int k : keeping) EXPECT_TRUE(trustedAfter[k]) << "kind " << k;
  EXPECT_FALSE(trustedAfter[kind::kRenderProcessExited]);
  EXPECT_TRUE(trustedAgain);
  EXPECT_FALSE(trustedAfter[kind::kBrowserProcessExited]);
}

// The runtime's error page (here: the server cannot be reached; a blank one, as the built-in
// page is off) replaces the document shown:
// its keys and the host's scripts end with it, and the address it failed at is the one loaded
// again.
TEST_F(Host, AnErrorPageEndsTheTrustAndKeepsTheAddressToLoadAgain) {
  // The blank page that stands for the error page comes with ContentLoading (IsErrorPage), or,
  // as the documentation leaves open, with none: only the failed navigation says so then.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "blank page without ContentLoading" : "blank page with ContentLoading");
    const ScopedEnvironmentVariable quietBlank(
        "VESK_STANDIN_QUIET_BLANK_PAGE", quiet ? std::optional<std::string>("1") : std::nullopt);
    clearStandinEvents();
    std::vector<std::string> calls;
    std::shared_ptr<BrowserView> view = consoleView("Fehlerseite", calls);
    ASSERT_NE(view, nullptr);
    view->restrictCallsToOrigin("https://server.test:443");
    using Unreachable = void (*)(const wchar_t*);
    standinFunction<Unreachable>("standinUnreachable")(L"https://server.test/weg");
    bool trustedBefore = false;
    std::shared_ptr<BrowserView> trustedOnErrorPage;
    std::shared_ptr<BrowserView> first;
    whenDocument(view, kKonsole, [&] {
      greet(view, "g");
      first = view->trustedDocument();
      trustedBefore = first != nullptr;
      view->navigate("https://server.test/weg");
      // Once the failed navigation's end (which follows the blank page) put our message up.
      when(
          view, [] { return count(standinEvents(), "visible 0") == 1; },
          [&] {
            trustedOnErrorPage = view->trustedDocument();
            clearStandinEvents();
            if (first) first->eval("key");
            // A page process that ends now brings back the address asked for.
            failProcess(view, kind::kRenderProcessExited);
            when(
                view,
                [] { return !eventsStartingWith("navigate https://server.test/weg").empty(); },
                [&] { closeWindow(view); });
          });
      clearStandinEvents();
    });
    view->run();
    EXPECT_TRUE(trustedBefore);
    EXPECT_EQ(trustedOnErrorPage, nullptr);
    EXPECT_EQ(eventsStartingWith("execute "), std::vector<std::string>{});
    EXPECT_EQ(eventsStartingWith("navigate "),
              std::vector<std::string>{"navigate https://server.test/weg"});
  }
}

// Walks the recorded creations: an environment asked for opens one, its failure or its
// controller's completion closes it. The most open at once.
size_t mostCreationsAtOnce(const std::vector<std::string>& events) {
  size_t open = 0, most = 0;
  for (const std::string& event : events) {
    if (event.rfind("environment 1 ", 0) == 0) most = std::max(most, ++open);
    const bool closes = event.rfind("environment failed", 0) == 0 ||
                        event.rfind("controller made", 0) == 0 ||
                        event.rfind("controller failed", 0) == 0;
    if (closes && open > 0) --open;
  }
  return most;
}

TEST_F(Host, BrowserProcessEndedMakesEveryViewOfItAnewInItsOwnWindowAndThread) {
  // The old browser process holds the user data folder for a while after the report: a
  // runtime that says when it has gone is waited for, an older one gets the back-off pauses.
  struct {
    const char* what;
    const char* hold;
    bool exitEvent;
    bool metInUse;
  } cases[] = {{"the runtime says when it has gone", "300", true, false},
               {"an older runtime, a short hold", "300", false, false},
               {"an older runtime, a long hold", "1200", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnvironmentVariable hold("VESK_STANDIN_BUSY_MS", c.hold);
    const ScopedEnvironmentVariable exitEvent(
        "VESK_STANDIN_NO_EXIT_EVENT", c.exitEvent ? std::nullopt : std::optional<std::string>("1"));
    clearStandinEvents();
    std::vector<std::string> calls;
    std::shared_ptr<BrowserView> main = consoleView("Haupt", calls);
    ASSERT_NE(main, nullptr);
    const HWND mainWindow = windowOf(main);
    // A session window on a thread of its own, on the same data folder: the same browser process.
    const std::string sessionAddress = "https://server.test/session.html?s=1";
    std::mutex sessionMutex;
    std::vector<std::string> sessionCalls;
    ViewThread session(
        options("Sitzung", 400, 300),
        [&](std::shared_ptr<BrowserView> view) {
          browserview::bind(view, "veskEcho", [&](const std::string& text) {
            std::lock_guard<std::mutex> lock(sessionMutex);
            sessionCalls.push_back(text);
            return text;
          });
          view->navigate(sessionAddress);
        },
        [](std::shared_ptr<BrowserView>) {});
    std::shared_ptr<BrowserView> sessionView = session.view();
    ASSERT_NE(sessionView, nullptr);
    const HWND sessionWindow = windowOf(sessionView);
    const std::string sessionDocument = "document " + sessionAddress + " scripts 1";
    size_t logBefore = 0;
    std::vector<std::string> afterFailure;
    CrashMessageSeen mainSeen;
    whenDocument(main, kKonsole, [&] {
      when(
          main, [&] { return !eventsStartingWith("document " + sessionAddress).empty(); },
          [&] {
            clearStandinEvents();
            logBefore = readLog(logPath()).size();
            ASSERT_EQ(failProcess(main, kind::kBrowserProcessExited), S_OK);
            whenDocument(main, kKonsole, [&] {
              greetAndCall(main);
              mainSeen = crashMessageOf(mainWindow);
              // The session window comes back on its own thread.
              when(
                  main, [&] { return count(standinEvents(), sessionDocument) == 1; },
                  [&] {
                    sessionView->post([&] {
                      greetAndCall(sessionView);
                      closeWindow(sessionView);
                    });
                    session.join();
                    afterFailure = standinEvents();
                    closeWindow(main);
                  });
            });
          });
    });
    main->run();
    session.join();

    EXPECT_EQ(mainSeen, kNoMessage);
    EXPECT_EQ(main->nativeWindow(), reinterpret_cast<browserview::NativeWindow>(mainWindow));
    const std::string mainThread = std::to_string(GetCurrentThreadId());
    const std::string sessionThread = std::to_string(session.threadId());
    EXPECT_THAT(
        afterFailure,
        testing::IsSupersetOf(
            {"process failed 0 " + std::to_string(reinterpret_cast<std::uintptr_t>(mainWindow)),
             "process failed 0 " + std::to_string(reinterpret_cast<std::uintptr_t>(sessionWindow)),
             // Each window got a new browser in itself, with its scripts and bindings, and the
             // old ones went on their own threads.
             "controller " + std::to_string(reinterpret_cast<std::uintptr_t>(mainWindow)),
             "controller " + std::to_string(reinterpret_cast<std::uintptr_t>(sessionWindow)),
             std::string("document https://server.test/konsole scripts 2"), sessionDocument,
             std::string(kEchoSettled), "controller released on thread " + mainThread,
             "controller released on thread " + sessionThread}));
    const size_t inUse = eventsStartingWith("environment failed in use").size();
    EXPECT_EQ(inUse > 0, c.metInUse) << inUse;
    EXPECT_EQ(count(afterFailure, "environment 1 0 " + options("", 0, 0).dataFolder), 2u + inUse);
    // One window at a time makes its browser.
    EXPECT_EQ(mostCreationsAtOnce(afterFailure), 1u);
    EXPECT_EQ(count(afterFailure, "browser exited " + options("", 0, 0).dataFolder),
              c.exitEvent ? 2u : 0u);
    // No page work went to a dead browser. (Until its thread hears of the failure a window may
    // still move, resize or focus it, which the dead browser refuses, as the runtime's does.)
    for (const std::string& event : afterFailure) {
      if (event.rfind("refused ", 0) == 0) {
        EXPECT_THAT(event, testing::AnyOf("refused close", "refused focus", "refused bounds",
                                          "refused moved", "refused visible"));
      }
    }
    EXPECT_EQ(calls, std::vector<std::string>{"wieder"});
    EXPECT_EQ(sessionCalls, std::vector<std::string>{"wieder"});
    const std::string log = readLog(logPath()).substr(logBefore);
    EXPECT_THAT(
        log, HasSubstr(" Seite abgestürzt, wird neu geladen: \"https://server.test/konsole\"\n"));
    EXPECT_THAT(log,
                HasSubstr(" Seite abgestürzt, wird neu geladen: \"" + sessionAddress + "\"\n"));
  }
}

TEST_F(Host, BrowserProcessEndedAgainRightAfterShowsTheMessageAndNeuLadenMakesItAnew) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("Browser", calls);
  ASSERT_NE(view, nullptr);
  const HWND window = windowOf(view);
  CrashMessageSeen seen, afterClick;
  whenDocument(view, kKonsole, [&] {
    failProcess(view, kind::kBrowserProcessExited);
    whenDocument(view, kKonsole, [&] {
      failProcess(view, kind::kBrowserProcessExited);
      when(
          view, [&] { return crashMessageOf(window).text; },
          [&] {
            seen = crashMessageOf(window);
            clearStandinEvents();
            click(window, L"Neu laden");
            whenDocument(view, kKonsole, [&] {
              afterClick = crashMessageOf(window);
              greetAndCall(view);
              closeWindow(view);
            });
          });
    });
  });
  view->run();
  EXPECT_EQ(seen, kCrashMessage);
  EXPECT_EQ(afterClick, kNoMessage);
  EXPECT_EQ(eventsStartingWith("environment ").size(), 1u);
  EXPECT_THAT(standinEvents(), testing::Contains("document https://server.test/konsole scripts 2"));
  EXPECT_EQ(calls, std::vector<std::string>{"wieder"});
}

TEST_F(Host, ASessionWindowsCrashLeavesTheMainWindowAlone) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> main = consoleView("Haupt", calls);
  ASSERT_NE(main, nullptr);
  const HWND mainWindow = windowOf(main);
  const std::string sessionAddress = "https://server.test/session.html?s=2";
  ViewThread session(
      options("Sitzung", 400, 300),
      [&](std::shared_ptr<BrowserView> view) { view->navigate(sessionAddress); },
      [](std::shared_ptr<BrowserView>) {});
  std::shared_ptr<BrowserView> sessionView = session.view();
  ASSERT_NE(sessionView, nullptr);
  const HWND sessionWindow = windowOf(sessionView);
  CrashMessageSeen sessionSeen, mainSeen;
  std::string mainDocument;
  whenDocument(main, kKonsole, [&] {
    clearStandinEvents();
    // Twice in the session window: reloaded, then the message.
    sessionView->post([&] {
      failProcess(sessionView, kind::kRenderProcessExited);
      whenDocument(sessionView, sessionAddress,
                   [&] { failProcess(sessionView, kind::kRenderProcessExited); });
    });
    when(
        main, [&] { return crashMessageOf(sessionWindow).text; },
        [&] {
          sessionSeen = crashMessageOf(sessionWindow);
          mainSeen = crashMessageOf(mainWindow);
          mainDocument = documentOf(main);
          greetAndCall(main);
          PostMessageW(sessionWindow, WM_CLOSE, 0, 0);
          session.join();
          closeWindow(main);
        });
  });
  main->run();
  EXPECT_EQ(sessionSeen, kCrashMessage);
  EXPECT_EQ(mainSeen, kNoMessage);
  EXPECT_EQ(mainDocument, kKonsole);
  EXPECT_EQ(calls, std::vector<std::string>{"wieder"});
  EXPECT_EQ(eventsStartingWith("navigate "),
            std::vector<std::string>{"navigate " + sessionAddress});
  EXPECT_EQ(eventsStartingWith("visible "), std::vector<std::string>{"visible 0"});
}

TEST_F(Host, PageWhoseProcessEndsBeforeItsFirstDocumentComesBackAtTheAddressAskedFor) {
  // The runtime loses a navigation whose document had not started when its process ended; the
  // address asked for is all there is to load again.
  for (const int failed : {kind::kRenderProcessExited, kind::kBrowserProcessExited}) {
    SCOPED_TRACE(failed);
    clearStandinEvents();
    std::vector<std::string> calls;
    std::shared_ptr<BrowserView> view = consoleView("früh", calls);
    ASSERT_NE(view, nullptr);
    const HWND window = windowOf(view);
    CrashMessageSeen seen;
    // Checked at each turn of the loop: the failure follows the navigation before the
    // document's start (posted after it) is handled.
    when(
        view, [] { return !eventsStartingWith("navigate ").empty(); },
        [&] {
          ASSERT_EQ(failProcess(view, failed), S_OK);
          whenDocument(view, kKonsole, [&] {
            seen = crashMessageOf(window);
            greetAndCall(view);
            closeWindow(view);
          });
        });
    view->run();
    EXPECT_THAT(standinEvents(), testing::Contains("navigation lost " + std::string(kKonsole)));
    EXPECT_EQ(seen, kNoMessage);
    EXPECT_THAT(standinEvents(),
                testing::Contains("document https://server.test/konsole scripts 2"));
    EXPECT_EQ(calls, std::vector<std::string>{"wieder"});
  }
}

TEST_F(Host, SessionWindowWhoseBrowserProcessEndsWhileItIsMadeOpensAfterThePause) {
  // The session's controller is under way when the browser process fails: it arrives ended,
  // and the user data folder stays in use a while; the retry must wait for the folder.
  const ScopedEnvironmentVariable delay("VESK_STANDIN_CONTROLLER_DELAY_MS", "300");
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> main = consoleView("Haupt", calls);
  ASSERT_NE(main, nullptr);
  const std::string mainController =
      "controller " + std::to_string(reinterpret_cast<std::uintptr_t>(windowOf(main)));
  std::unique_ptr<ViewThread> session;
  std::shared_ptr<BrowserView> sessionView;
  whenDocument(main, kKonsole, [&] {
    clearStandinEvents();
    session = std::make_unique<ViewThread>(
        options("Sitzung", 400, 300),
        [](std::shared_ptr<BrowserView> view) {
          view->navigate("https://server.test/session.html?s=3");
        },
        [](std::shared_ptr<BrowserView>) {});
    when(
        main,
        [&] {
          // The session's creation is asked for ("controller " and its window's number).
          for (const std::string& event : eventsStartingWith("controller ")) {
            const char next = event.size() > 11 ? event[11] : ' ';
            if (event != mainController && next >= '0' && next <= '9') return true;
          }
          return false;
        },
        [&] {
          ASSERT_EQ(failProcess(main, kind::kBrowserProcessExited), S_OK);
          sessionView = session->view();
          if (sessionView) {
            sessionView->post([&] {
              whenDocument(sessionView, "https://server.test/session.html?s=3",
                           [&] { closeWindow(sessionView); });
            });
          }
          session->join();
          whenDocument(main, kKonsole, [&] { closeWindow(main); });
        });
  });
  main->run();
  ASSERT_NE(session, nullptr);
  session->join();
  EXPECT_NE(sessionView, nullptr) << newLog();
  EXPECT_THAT(standinEvents(), testing::Contains(testing::HasSubstr(" ended")));
  EXPECT_THAT(standinEvents(),
              testing::Contains("document https://server.test/session.html?s=3 scripts 0"));
}

TEST_F(Host, PageThatAnswersAgainLosesTheHangMessage) {
  // The host asks the hanging page with a script; only a script that ran is an answer.
  struct {
    const char* failure;
    CrashMessageSeen afterAnswer;
  } cases[] = {{nullptr, kNoMessage}, {"execute", kHangMessage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure ? c.failure : "scripts run");
    const ScopedEnvironmentVariable failure(
        "VESK_STANDIN_FAIL", c.failure ? std::optional<std::string>(c.failure) : std::nullopt);
    clearStandinEvents();
    std::vector<std::string> calls;
    std::shared_ptr<BrowserView> view = consoleView("antwortet", calls);
    ASSERT_NE(view, nullptr);
    const HWND window = windowOf(view);
    CrashMessageSeen shown, afterAnswer;
    std::string document;
    whenDocument(view, kKonsole, [&] {
      failProcess(view, kind::kRenderProcessUnresponsive);
      when(
          view, [&] { return crashMessageOf(window).text; },
          [&] {
            shown = crashMessageOf(window);
            ASSERT_EQ(pageAnswers(view), S_OK);
            // The answer, and a turn more for the host to act on it.
            afterMilliseconds(300, [&] {
              afterAnswer = crashMessageOf(window);
              document = documentOf(view);
              closeWindow(view);
            });
          });
    });
    view->run();
    EXPECT_EQ(shown, kHangMessage);
    EXPECT_EQ(afterAnswer, c.afterAnswer);
    EXPECT_EQ(document, kKonsole) << "the page stays, nothing loaded again";
    EXPECT_EQ(eventsStartingWith("navigate "),
              std::vector<std::string>{"navigate " + std::string(kKonsole)});
  }
}

TEST_F(Host, NeuLadenOnAHangingPageMakesItsBrowserAnew) {
  // A hanging page takes no navigation; its reports go on while it lasts.
  const ScopedEnvironmentVariable repeat("VESK_STANDIN_HANG_REPEAT_MS", "100");
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("neu", calls);
  ASSERT_NE(view, nullptr);
  const HWND window = windowOf(view);
  CrashMessageSeen afterClick;
  std::vector<std::string> events;
  whenDocument(view, kKonsole, [&] {
    failProcess(view, kind::kRenderProcessUnresponsive);
    when(
        view, [&] { return crashMessageOf(window).text; },
        [&] {
          clearStandinEvents();
          click(window, L"Neu laden");
          whenDocument(view, kKonsole, [&] {
            // Several report periods of the old page later.
            afterMilliseconds(500, [&] {
              afterClick = crashMessageOf(window);
              greetAndCall(view);
              events = standinEvents();
              closeWindow(view);
            });
          });
        });
  });
  view->run();
  EXPECT_EQ(afterClick, kNoMessage);
  EXPECT_THAT(events, testing::IsSupersetOf(
                          {"environment 1 0 " + options("", 0, 0).dataFolder, std::string("close"),
                           "controller " + std::to_string(reinterpret_cast<std::uintptr_t>(window)),
                           std::string("document https://server.test/konsole scripts 2"),
                           std::string(kEchoSettled)}));
  EXPECT_EQ(calls, std::vector<std::string>{"wieder"});
}

TEST_F(Host, MessageButtonsAnswerTabAndEnterLikeADialog) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("Tasten", calls);
  ASSERT_NE(view, nullptr);
  const HWND window = windowOf(view);
  HWND focusAfterTab = nullptr;
  HWND wait = nullptr;
  CrashMessageSeen afterEnter;
  const auto key = [](HWND to, WPARAM key) {
    PostMessageW(to, WM_KEYDOWN, key, 1);
    PostMessageW(to, WM_KEYUP, key, 0xC0000001);
  };
  whenDocument(view, kKonsole, [&] {
    clearStandinEvents();
    failProcess(view, kind::kRenderProcessUnresponsive);
    when(
        view, [&] { return crashMessageOf(window).text; },
        [&] {
          // The focus is on "Neu laden" (the window is active: Wine under Xvfb grants our
          // window the foreground at once); Tab moves it to "Warten", Enter presses that.
          key(GetFocus(), VK_TAB);
          afterMilliseconds(100, [&] {
            focusAfterTab = GetFocus();
            wait = messageControl(window, L"BUTTON", L"Warten");
            key(GetFocus(), VK_RETURN);
            afterMilliseconds(100, [&] {
              afterEnter = crashMessageOf(window);
              closeWindow(view);
            });
          });
        });
  });
  view->run();
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(focusAfterTab, wait);
  EXPECT_EQ(afterEnter, kNoMessage) << "Warten was pressed";
  EXPECT_EQ(eventsStartingWith("navigate "), std::vector<std::string>{});
  EXPECT_EQ(eventsStartingWith("environment "), std::vector<std::string>{});
}

TEST_F(Host, SessionThreadLeavesItsApartmentWhenItsWindowIsDone) {
  // A session thread whose window could not be made: its apartment is left when it returns,
  // so the thread could enter another kind (Windows answers RPC_E_CHANGED_MODE otherwise).
  HRESULT afterwards = E_FAIL;
  std::string logged;
  std::thread thread([&] {
    bridge::Program program;
    program.newView = [](const std::string&, unsigned, unsigned) {
      return std::shared_ptr<BrowserView>();
    };
    program.log = [&](const std::string& line) { logged = line; };
    bridge::openSessionWindow("https://server.test/session.html?x", "https://server.test", program);
    afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(afterwards)) CoUninitialize();
  });
  thread.join();
  EXPECT_FALSE(logged.empty());
  EXPECT_EQ(afterwards, S_OK);
}

TEST_F(Host, AfterTheBrowserProcessEndedARuntimeUpdatedMeanwhileIsUsed) {
  // No browser of the process lives while the window makes its new one: the runtime is looked
  // for again, and the newer one registered meanwhile is loaded (the old one may be gone).
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("neuer", calls);
  ASSERT_NE(view, nullptr);
  const std::wstring root = scratch() + L"\\remade-runtime";
  const std::wstring newer = installStandinCopy(L"remade-runtime", L"3.0.0.0");
  ASSERT_FALSE(newer.empty());
  std::string newerDocument;
  whenDocument(view, kKonsole, [&] {
    unregisterRuntime();
    ASSERT_TRUE(registerRuntime(root, L"3.0.0.0"));
    ASSERT_EQ(failProcess(view, kind::kBrowserProcessExited), S_OK);
    using Document = const wchar_t* (*)(HWND);
    const auto documentInNewer = [newer, view]() -> std::string {
      const HMODULE module = GetModuleHandleW(newer.c_str());
      if (module == nullptr) return std::string();
      const auto document = reinterpret_cast<Document>(
          reinterpret_cast<void*>(GetProcAddress(module, "standinDocument")));
      return core::win::fromWide(document(windowOf(view)));
    };
    when(
        view, [documentInNewer] { return documentInNewer() == kKonsole; },
        [&newerDocument, &view, documentInNewer] {
          newerDocument = documentInNewer();
          closeWindow(view);
        });
  });
  view->run();
  std::string newerEvents;
  if (const HMODULE module = GetModuleHandleW(newer.c_str())) {
    using EventAt = const wchar_t* (*)(int);
    const auto eventAt =
        reinterpret_cast<EventAt>(reinterpret_cast<void*>(GetProcAddress(module, "standinEvent")));
    for (int i = 0; const wchar_t* event = eventAt(i); ++i) {
      newerEvents += core::win::fromWide(event) + "\n";
    }
  }
  EXPECT_EQ(newerDocument, kKonsole) << newerEvents;
  EXPECT_THAT(newLog(), HasSubstr(" Browser-Laufzeit " + core::win::fromWide(newer) +
                                  ", Version 3.0.0.0 (WebView2)\n"));
}

// The windows of one browser process come back on one runtime: the runtime is looked for once
// after the crash, by the first window whose turn it is, and every later window joins the
// browser process that one started, on its runtime.
TEST_F(Host, AfterTheBrowserProcessEndedEveryWindowComesBackOnTheSameRuntime) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> main = consoleView("beide", calls);
  ASSERT_NE(main, nullptr);
  const std::string sessionAddress = "https://server.test/session.html?s=2";
  ViewThread session(
      options("Sitzung", 400, 300),
      [&](std::shared_ptr<BrowserView> view) { view->navigate(sessionAddress); },
      [](std::shared_ptr<BrowserView>) {});
  std::shared_ptr<BrowserView> sessionView = session.view();
  ASSERT_NE(sessionView, nullptr);
  const HWND sessionWindow = windowOf(sessionView);
  const std::wstring root = scratch() + L"\\remade-for-all";
  const std::wstring newer = installStandinCopy(L"remade-for-all", L"4.0.0.0");
  ASSERT_FALSE(newer.empty());
  // The document the browser of `window` shows, if that browser runs on the newer runtime.
  const auto documentInNewer = [newer](HWND window) -> std::string {
    const HMODULE module = GetModuleHandleW(newer.c_str());
    if (module == nullptr) return std::string();
    using Document = const wchar_t* (*)(HWND);
    const auto document = reinterpret_cast<Document>(
        reinterpret_cast<void*>(GetProcAddress(module, "standinDocument")));
    return core::win::fromWide(document(window));
  };
  size_t logBefore = 0;
  std::string mainInNewer, sessionInNewer;
  whenDocument(main, kKonsole, [&] {
    when(
        main, [&] { return !eventsStartingWith("document " + sessionAddress).empty(); },
        [&] {
          logBefore = readLog(logPath()).size();
          unregisterRuntime();
          ASSERT_TRUE(registerRuntime(root, L"4.0.0.0"));
          ASSERT_EQ(failProcess(main, kind::kBrowserProcessExited), S_OK);
          when(
              main,
              [&] {
                return documentInNewer(windowOf(main)) == kKonsole &&
                       documentInNewer(sessionWindow) == sessionAddress;
              },
              [&] {
                mainInNewer = documentInNewer(windowOf(main));
                sessionInNewer = documentInNewer(sessionWindow);
                closeWindow(sessionView);
                session.join();
                closeWindow(main);
              });
        });
  });
  main->run();
  session.join();
  EXPECT_EQ(mainInNewer, kKonsole);
  EXPECT_EQ(sessionInNewer, sessionAddress);
  const std::string log = readLog(logPath()).substr(logBefore);
  const std::string loaded = " Browser-Laufzeit " + core::win::fromWide(newer);
  EXPECT_NE(log.find(loaded), std::string::npos) << log;
  EXPECT_EQ(log.find(loaded), log.rfind(loaded)) << "looked for once: " << log;
}

TEST_F(Host, ReleaseChannelPreferenceOfOnePicksTheLeastStableChannelInstalled) {
  // The stable runtime and a Canary one are installed; no browser of the process lives, so the
  // new view looks for its runtime, in the order the preference asks for.
  const std::wstring canary = installStandinCopy(L"canary-runtime", L"4.0.0.0");
  ASSERT_FALSE(canary.empty());
  ASSERT_TRUE(registerRuntime(canary.substr(0, canary.find(L"\\4.0.0.0\\")), L"4.0.0.0",
                              standin::kCanaryClientKey));
  {
    const ScopedEnvironmentVariable preference("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1");
    std::shared_ptr<BrowserView> view = browserview::createBrowserView(options("Kanal", 300, 200));
    ASSERT_NE(view, nullptr) << newLog();
    view->post([view] { closeWindow(view); });
    view->run();
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, standin::kCanaryClientKey);
  EXPECT_NE(GetModuleHandleW(canary.c_str()), nullptr);
  EXPECT_THAT(newLog(), HasSubstr(" Browser-Laufzeit " + core::win::fromWide(canary) +
                                  ", Version 4.0.0.0 (Canary)\n"));
}
}  // namespace

// ---- Where a window's pages may go ----

// The page in the view's window navigates (a redirect chain: one step per line); 1: made,
// 0: cancelled. On the view's thread.
HRESULT pageNavigates(const std::shared_ptr<BrowserView>& view, const std::string& steps,
                      bool click, bool frame = false, int failure = 0) {
  using Navigates = HRESULT (*)(HWND, const wchar_t*, BOOL, BOOL, int);
  return standinFunction<Navigates>("standinPageNavigates")(
      windowOf(view), core::win::toWide(steps).value().c_str(), click ? TRUE : FALSE,
      frame ? TRUE : FALSE, failure);
}
HRESULT pageOpensWindow(const std::shared_ptr<BrowserView>& view, const std::string& address,
                        bool click) {
  using Opens = HRESULT (*)(HWND, const wchar_t*, BOOL);
  return standinFunction<Opens>("standinNewWindow")(
      windowOf(view), core::win::toWide(address).value().c_str(), click ? TRUE : FALSE);
}

TEST_F(Host, NavigationsAwayFromTheServerAreCancelledAndNoPopupIsEverMade) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("Navigation", calls);
  ASSERT_NE(view, nullptr);
  // As config.json's "origins" would list it.
  browserview::allowOtherOrigins({"https://login.test"});
  view->restrictCallsToOrigin("https://server.test:443");
  browserview::allowOtherOrigins({});
  // Clicks on other origins would start the system's browser (ShellExecuteW): those are the
  // table's, tried in unit_tests and end to end on Linux; here what the runtime is told.
  struct {
    const char* what;
    std::string steps;
    bool frame;
    HRESULT made;
  } cases[] = {
      {"a script to another origin", "https://other.test/x", false, 0},
      {"a script to a file", "file:///C:/Windows/win.ini", false, 0},
      {"a script to about:blank", "about:blank", false, 0},
      {"the server's own page", "https://server.test/session.html?a", false, 1},
      {"a redirect the server answered", "https://server.test/sso\nhttps://idp.test/login", false,
       1},
      {"back from the sign-in to the server", "https://idp.test/done\nhttps://server.test/konsole",
       false, 0},
      {"a redirect of another origin onwards",
       "https://server.test/a\nhttps://idp.test/b\nhttps://"
       "evil.test/",
       false, 0},
      {"a redirect to plain http", "https://server.test/a\nhttp://server.test/a", false, 0},
      {"a foreign frame", "https://other.test/widget", true, 1},
      {"a frame of a file", "file:///C:/x.html", true, 0},
      {"a frame of a custom scheme", "vesk-custom:x", true, 0},
  };
  std::vector<HRESULT> made;
  HRESULT scriptPopup = E_FAIL, clickedCustomPopup = E_FAIL, listedMade = E_FAIL;
  std::wstring listedTitle, backTitle;
  whenDocument(view, kKonsole, [&] {
    for (const auto& c : cases) {
      made.push_back(pageNavigates(view, c.steps, false, c.frame));
      // Back at the console after each, as a fresh start.
      if (!c.frame) pageNavigates(view, kKonsole, false);
    }
    // A listed origin is shown, with its origin in the title (the stand-in's pages have none).
    listedMade = pageNavigates(view, "https://login.test/sso", false);
    listedTitle = windowTitle(view->nativeWindow());
    pageNavigates(view, kKonsole, false);
    backTitle = windowTitle(view->nativeWindow());
    scriptPopup = pageOpensWindow(view, "https://other.test/popup", false);
    clickedCustomPopup = pageOpensWindow(view, "vesk-custom:open", true);
    closeWindow(view);
  });
  view->run();
  ASSERT_EQ(made.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(made[i], cases[i].made) << cases[i].what;
  }
  EXPECT_EQ(listedMade, 1);
  EXPECT_EQ(listedTitle, L"https://login.test");
  EXPECT_EQ(backTitle, L"Navigation");
  // "back from the sign-in" starts at another origin by script: refused before any redirect.
  EXPECT_EQ(scriptPopup, 1);
  EXPECT_EQ(clickedCustomPopup, 1);
  EXPECT_THAT(standinEvents(), Not(testing::Contains(testing::StartsWith("runtime popup"))));
  const std::string log = newLog();
  EXPECT_THAT(log,
              HasSubstr(" Navigation abgelehnt (anderer Ursprung): \"https://other.test/x\"\n"));
  EXPECT_THAT(log, HasSubstr(" Navigation abgelehnt (Umleitung auf einen anderen Ursprung): "
                             "\"https://evil.test/\"\n"));
  EXPECT_THAT(log,
              HasSubstr(" Navigation abgelehnt (Umleitung auf http): \"http://server.test/a\"\n"));
  EXPECT_THAT(log,
              HasSubstr(" Navigation abgelehnt (neues Fenster): \"https://other.test/popup\"\n"));
}

TEST_F(Host, AFailedLoadShowsOurMessageAndLoadsAgainByItself) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("Nicht erreichbar", calls);
  ASSERT_NE(view, nullptr);
  view->restrictCallsToOrigin("https://server.test:443");
  const HWND window = windowOf(view);
  const auto shown = [window](const wchar_t* windowClass, const wchar_t* text) {
    const HWND control = messageControl(window, windowClass, text);
    return control != nullptr && IsWindowVisible(control);
  };
  bool textShown = false, addressShown = false, reloadShown = false, browserHidden = false;
  bool goneAfterRetry = false;
  whenDocument(view, kKonsole, [&] {
    clearStandinEvents();
    // The server does not answer (CANNOT_CONNECT): the runtime shows its error page.
    pageNavigates(view, "https://server.test/session.html?x", false, false, 12);
    textShown = shown(L"STATIC", L"Die Seite konnte nicht geladen werden.");
    addressShown = shown(L"STATIC", L"https://server.test/session.html?x");
    reloadShown = shown(L"BUTTON", L"Neu laden");
    browserHidden = count(standinEvents(), "visible 0") == 1;
    // 2 s later the page is asked for again, and the server answers this time.
    when(
        view,
        [] { return !eventsStartingWith("document https://server.test/session.html?x").empty(); },
        [&] {
          when(
              view, [&] { return !shown(L"BUTTON", L"Neu laden"); },
              [&] {
                goneAfterRetry = true;
                closeWindow(view);
              });
        });
  });
  view->run();
  EXPECT_TRUE(textShown);
  EXPECT_TRUE(addressShown);
  EXPECT_TRUE(reloadShown);
  EXPECT_TRUE(browserHidden);
  EXPECT_TRUE(goneAfterRetry);
  EXPECT_THAT(standinEvents(), testing::Contains("navigate https://server.test/session.html?x"));
  // Behind our message the runtime showed a blank page, never its own error page.
  EXPECT_THAT(standinEvents(), testing::Contains("blank page https://server.test/session.html?x"));
  EXPECT_THAT(eventsStartingWith("error page "), testing::IsEmpty());
  EXPECT_THAT(newLog(), HasSubstr(" Laden fehlgeschlagen: \"https://server.test/session.html\": "
                                  "CANNOT_CONNECT\n"));
}

TEST_F(Host, ACertificateErrorIsCancelledWithOneLineAndOurMessage) {
  std::vector<std::string> calls;
  std::shared_ptr<BrowserView> view = consoleView("Zertifikat", calls);
  ASSERT_NE(view, nullptr);
  view->restrictCallsToOrigin("https://server.test:443");
  const HWND window = windowOf(view);
  HRESULT loaded = E_FAIL;
  bool textShown = false, retryNoteShown = true;
  whenDocument(view, kKonsole, [&] {
    using Certificate = HRESULT (*)(HWND, const wchar_t*, int);
    // CERTIFICATE_EXPIRED for the server's own page.
    loaded = standinFunction<Certificate>("standinCertificateError")(
        window, L"https://server.test/session.html?y", 2);
    const HWND text = messageControl(
        window, L"STATIC",
        L"Die Verbindung ist nicht sicher: das Zertifikat des Servers wurde abgelehnt.");
    textShown = text != nullptr && IsWindowVisible(text);
    const HWND note = messageControl(window, L"STATIC",
                                     L"Sobald der Server antwortet, wird die Seite neu geladen.");
    retryNoteShown = note != nullptr && IsWindowVisible(note);
    closeWindow(view);
  });
  view->run();
  EXPECT_EQ(loaded, 0);
  EXPECT_THAT(standinEvents(), testing::Contains("certificate action 1"));
  EXPECT_TRUE(textShown);
  EXPECT_FALSE(retryNoteShown) << "a refused certificate is not tried again by itself";
  const std::string log = newLog();
  const std::string line =
      " Zertifikat abgelehnt: \"https://server.test/session.html\": CERTIFICATE_EXPIRED\n";
  EXPECT_THAT(log, HasSubstr(line));
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

// What the program handed to the system's handler, in place of ShellExecuteW: under Wine that
// would start Wine's own browser and mail program.
std::mutex launchedMutex;
std::vector<std::string> launched;
INT_PTR recordLaunch(const std::wstring& address) {
  std::lock_guard<std::mutex> lock(launchedMutex);
  launched.push_back(core::win::fromWide(address));
  return 42;  // above 32: started
}
class RecordedLaunches {
 public:
  RecordedLaunches() : before_(browserview::win::replaceSystemLauncher(&recordLaunch)) {
    std::lock_guard<std::mutex> lock(launchedMutex);
    launched.clear();
  }
  ~RecordedLaunches() { browserview::win::replaceSystemLauncher(before_); }
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> lock(launchedMutex);
    return launched;
  }

 private:
  browserview::win::SystemLauncher before_;
};

// Other schemes never get as far as the runtime's own prompt: a navigation to one is cancelled
// in NavigationStarting (also on a runtime without LaunchingExternalUriScheme), the launch event
// itself is always cancelled, and only the technician's click on mailto: or tel: reaches the
// system's handler, once.
TEST_F(Host, OtherSchemesNeverReachTheRuntimesPromptAndOnlyAClickedMailtoGoesToTheSystem) {
  struct {
    const char* what;
    std::string address;
    bool click, frame;
    bool toSystem;
  } navigations[] = {
      {"a script's mailto:", "mailto:a@server.test", false, false, false},
      {"a script's custom scheme", "vesk-custom:run", false, false, false},
      {"a clicked mailto:", "mailto:b@server.test", true, false, true},
      {"a clicked tel:", "tel:+49301234", true, false, true},
      {"a clicked custom scheme", "vesk-custom:click", true, false, false},
      {"a frame's clicked mailto:", "mailto:c@server.test", true, true, true},
      {"a frame's script custom scheme", "vesk-custom:frame", false, true, false},
  };
  struct {
    const char* what;
    std::string address;
    bool click;
    bool toSystem;
  } launches[] = {
      {"a script's mailto:", "mailto:d@server.test", false, false},
      {"a script's custom scheme", "vesk-custom:launch", false, false},
      {"a clicked mailto:", "mailto:e@server.test", true, true},
      {"a clicked custom scheme", "vesk-custom:clicked", true, false},
  };
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "a runtime without ICoreWebView2_18" : "a runtime with it");
    std::optional<ScopedEnvironmentVariable> withoutEvent;
    if (older) withoutEvent.emplace("VESK_STANDIN_NO_WEBVIEW18", "1");
    const RecordedLaunches recorded;
    const size_t logBefore = newLog().size();
    std::vector<std::string> calls;
    std::shared_ptr<BrowserView> view = consoleView("Schemata", calls);
    ASSERT_NE(view, nullptr);
    view->restrictCallsToOrigin("https://server.test:443");
    std::vector<HRESULT> made, launchCancelled;
    std::string documentAfter;
    whenDocument(view, kKonsole, [&] {
      clearStandinEvents();
      for (const auto& n : navigations)
        made.push_back(pageNavigates(view, n.address, n.click, n.frame));
      using Launch = HRESULT (*)(HWND, const wchar_t*, BOOL);
      const auto launch = standinFunction<Launch>("standinLaunchExternalScheme");
      for (const auto& l : launches) {
        launchCancelled.push_back(
            launch(windowOf(view), core::win::toWide(l.address)->c_str(), l.click ? TRUE : FALSE));
      }
      documentAfter = documentOf(view);
      closeWindow(view);
    });
    view->run();
    const std::vector<std::string> events = standinEvents();
    std::vector<std::string> expectedLaunches;
    ASSERT_EQ(made.size(), std::size(navigations));
    for (size_t i = 0; i < std::size(navigations); ++i) {
      const auto& n = navigations[i];
      EXPECT_EQ(made[i], 0) << n.what;
      EXPECT_EQ(count(events, (n.frame ? "frame navigation cancelled " : "navigation cancelled ") +
                                  n.address),
                1u)
          << n.what;
      if (n.toSystem) expectedLaunches.push_back(n.address);
    }
    ASSERT_EQ(launchCancelled.size(), std::size(launches));
    for (size_t i = 0; i < std::size(launches); ++i) {
      const auto& l = launches[i];
      if (older) {
        // Nobody to ask: the runtime's own prompt, which its NavigationStarting keeps away.
        EXPECT_EQ(launchCancelled[i], 0) << l.what;
        continue;
      }
      EXPECT_EQ(launchCancelled[i], 1) << l.what;
      if (l.toSystem) expectedLaunches.push_back(l.address);
    }
    if (!older) {
      EXPECT_THAT(events, Not(testing::Contains(testing::StartsWith("runtime prompt"))));
    }
    EXPECT_THAT(events, Not(testing::Contains(testing::StartsWith("external scheme blocked"))));
    EXPECT_EQ(documentAfter, kKonsole) << "no scheme takes the console's place";
    EXPECT_EQ(recorded.seen(), expectedLaunches);
    const std::string log = newLog().substr(logBefore);
    size_t handedLines = 0;
    for (size_t at = log.find(" An das System übergeben: "); at != std::string::npos;
         at = log.find(" An das System übergeben: ", at + 1)) {
      ++handedLines;
    }
    EXPECT_EQ(handedLines, expectedLaunches.size()) << log;
    EXPECT_THAT(log, HasSubstr(" An das System übergeben: \"tel:\"\n"));
    // One refusal line for the document: its first.
    EXPECT_THAT(log, HasSubstr(" Navigation abgelehnt (Schema nicht erlaubt): \"mailto:\"\n"));
    EXPECT_THAT(log, Not(HasSubstr("vesk-custom")));
    if (older) {
      EXPECT_THAT(log, HasSubstr(" WebView2 runtime asks itself before other schemes (no "
                                 "ICoreWebView2_18)\n"));
    }
  }
}

// The technician drops `address` from outside onto the view's page, which takes drops or not;
// 1: the page got it. On the view's thread.
HRESULT dropOnPage(const std::shared_ptr<BrowserView>& view, const std::string& address,
                   bool pageTakesDrops) {
  using Drop = HRESULT (*)(HWND, const wchar_t*, BOOL);
  return standinFunction<Drop>("standinDropOnPage")(
      windowOf(view), core::win::toWide(address).value().c_str(), pageTakesDrops ? TRUE : FALSE);
}

// A drop from outside reaches the page that takes it, so a console can take uploads by drop. A
// file the page does not take does nothing: no window, no line, and the window keeps its page,
// its trust and its title; a runtime that would open it in the window instead is cancelled the
// same way. A dropped link the page does not take is the technician's act: it goes where a
// click on it would, to the system's browser.
TEST_F(Host, ADropReachesThePageThatTakesItAndOtherwiseDoesNothing) {
  const struct {
    const char* what;
    const char* title;
    const char* address;
  } windows[] = {{"the console", "Konsole", kKonsole},
                 {"a session window", "Sitzung", "https://server.test/session.html?s=7"}};
  const std::string file = "file:///C:/Users/techniker/Desktop/bericht.html";
  const std::string link = "https://other.test/artikel?id=3";
  for (const auto& w : windows) {
    for (const bool takes : {true, false}) {
      SCOPED_TRACE(std::string(w.what) + (takes ? ", its page takes drops" : ", it takes none"));
      const RecordedLaunches recorded;
      const size_t logBefore = newLog().size();
      clearStandinEvents();
      std::vector<std::string> calls;
      std::shared_ptr<BrowserView> view =
          browserview::createBrowserView(options(w.title, 500, 400));
      ASSERT_NE(view, nullptr);
      bindEcho(view, calls);
      view->restrictCallsToOrigin("https://server.test:443");
      view->navigate(w.address);
      HRESULT fileDropped = E_FAIL, linkDropped = E_FAIL, fileOpenedInWindow = E_FAIL;
      bool trustedBefore = false, trustedAfter = false;
      std::string documentAfter;
      std::wstring titleAfter;
      whenDocument(view, w.address, [&] {
        greet(view, "d1");
        trustedBefore = view->trustedDocument() != nullptr;
        fileDropped = dropOnPage(view, file, takes);
        linkDropped = dropOnPage(view, link, takes);
        // As a runtime that opened the dropped file in the window would start it.
        fileOpenedInWindow = pageNavigates(view, file, true);
        documentAfter = documentOf(view);
        trustedAfter = view->trustedDocument() != nullptr;
        titleAfter = windowTitle(view->nativeWindow());
        closeWindow(view);
      });
      view->run();
      const std::vector<std::string> events = standinEvents();
      EXPECT_THAT(events, testing::Contains("external drop 1"));
      EXPECT_THAT(events, Not(testing::Contains(testing::StartsWith("drop refused"))));
      EXPECT_THAT(events, Not(testing::Contains(testing::StartsWith("runtime popup"))));
      if (takes) {
        EXPECT_EQ(fileDropped, 1);
        EXPECT_EQ(linkDropped, 1);
        EXPECT_THAT(events, testing::Contains("page drop " + file));
        EXPECT_THAT(recorded.seen(), testing::IsEmpty());
      } else {
        EXPECT_EQ(fileDropped, 0);
        EXPECT_EQ(linkDropped, 0);
        EXPECT_THAT(events, testing::Contains("new window handled " + file));
        EXPECT_EQ(recorded.seen(), std::vector<std::string>{link});
      }
      EXPECT_EQ(fileOpenedInWindow, 0);
      EXPECT_EQ(documentAfter, w.address);
      EXPECT_TRUE(trustedBefore);
      EXPECT_TRUE(trustedAfter);
      EXPECT_EQ(titleAfter, core::win::toWide(w.title).value());
      const std::string log = newLog().substr(logBefore);
      EXPECT_THAT(log, Not(HasSubstr("Navigation abgelehnt"))) << log;
      EXPECT_THAT(log, Not(HasSubstr("file:")));
      if (!takes) {
        EXPECT_THAT(log, HasSubstr(" An das System übergeben: \"https://other.test/artikel\"\n"));
      }
    }
  }
}
