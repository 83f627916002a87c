// The browser view on Windows against a stand-in runtime: found through the registry the way the
// real runtime is found, recording what the host asks of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "core/file.h"
#include "core/log.h"
#include "core/win32_win.h"
// CoInitializeEx for a view thread of its own
#include <objbase.h>

#include "standin_runtime_win.h"

namespace {

using browserview::BrowserView;
using browserview::ViewOptions;
using testing::HasSubstr;

using standin::programFolder;
using standin::registerRuntime;
using standin::unregisterRuntime;

std::wstring scratch() { return programFolder() + L"\\webview2-host-test"; }

std::string logPath() {
  return core::win::fromWide(scratch()) + "\\host-" + std::to_string(GetCurrentProcessId()) +
         ".log";
}
// Death-test children write here; their parent reads it.
std::string childLogPath() { return core::win::fromWide(scratch()) + "\\child.log"; }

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
// The page posts a text, or (nullopt) an object instead of a text.
HRESULT pageMessage(const std::optional<std::string>& text) {
  const HMODULE module = GetModuleHandleW(standin::dll().c_str());
  using Send = HRESULT (*)(const wchar_t*);
  const auto send =
      reinterpret_cast<Send>(reinterpret_cast<void*>(GetProcAddress(module, "standinPageMessage")));
  return send(text ? core::win::toWide(*text)->c_str() : nullptr);
}
std::vector<std::string> eventsStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& event : standinEvents()) {
    if (event.rfind(prefix, 0) == 0) found.push_back(event);
  }
  return found;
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

TEST_F(Host, WithoutUsableRuntimeCreateLogsTheResultAndYieldsNull) {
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
  SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", L"start");
  EXPECT_EQ(browserview::createBrowserView(options("t", 400, 300)), nullptr);
  EXPECT_THAT(newLog(), HasSubstr(" Result: 80070005\n"));
  EXPECT_EQ(FindWindowW(L"VeskBrowserView", nullptr), nullptr);
  // The runtime came from where the registry says, not from the program's folder.
  EXPECT_NE(GetModuleHandleW(standin::dll().c_str()), nullptr);
}

TEST_F(Host, WindowHasItsSizeTitlePlaceAndABrowserFillingIt) {
  // A planted runtime DLL beside the program must not be the one that is used.
  const std::wstring planted = programFolder() + L"\\EmbeddedBrowserWebView.dll";
  ASSERT_TRUE(CopyFileW(standin::dll().c_str(), planted.c_str(), FALSE));

  const ViewOptions o = options("Vesk Viruve – Sitzung", 640, 480);
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(o);
  ASSERT_NE(view, nullptr);
  const HWND window = reinterpret_cast<HWND>(view->nativeWindow());
  ASSERT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(windowTitle(view->nativeWindow()), L"Vesk Viruve – Sitzung");

  RECT outer;
  ASSERT_TRUE(GetWindowRect(window, &outer));
  EXPECT_EQ(outer.right - outer.left, 640);
  EXPECT_EQ(outer.bottom - outer.top, 480);
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 640) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 480) / 2);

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
  EXPECT_EQ(GetModuleHandleW(planted.c_str()), nullptr);
  EXPECT_NE(GetModuleHandleW(standin::dll().c_str()), nullptr);

  // Resizing follows; every activation moves the focus into the browser.
  clearStandinEvents();
  SetWindowPos(window, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_THAT(eventsStartingWith("bounds "),
              testing::Contains("bounds 0 0 " + std::to_string(client.right) + " " +
                                std::to_string(client.bottom)));
  SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_THAT(eventsStartingWith("focus "), testing::Contains("focus 0"));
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

  view->post([&] { PostMessageW(window, WM_CLOSE, 0, 0); });
  view->run();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_THAT(standinEvents(), testing::Contains("close"));
  DeleteFileW(planted.c_str());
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
  constexpr int kPerThread = 200;
  const auto poster = [&](int id) {
    for (int i = 0; i < kPerThread; ++i) {
      view->post([&, id, i] {
        if (GetCurrentThreadId() != owner || !running) wrongThreadOrTime = true;
        ran.emplace_back(id, i);
        if (ran.size() == 2 * kPerThread) {
          // The page calls without waiting for the answers; one message is malformed.
          pageMessage(R"({"id":1,"name":"veskEcho","args":["eins",false]})");
          pageMessage(R"({"id":2,"name":"veskEcho","args":["zwei",true]})");
          pageMessage(R"({"id":3,"name":"veskEcho","args":["drei"]})");
          pageMessage(R"({"id":4,"name":"veskEcho",)");
          pageMessage(std::nullopt);
          pageMessage(R"({"id":5,"name":"veskEcho","args":[null,null]})");
          view->setTitle(std::string("mit\0NUL", 7));
          titleWithNul_ = windowTitle(handle);
          view->setTitle("Sitzung – 7");
          view->post([&] { PostMessageW(reinterpret_cast<HWND>(handle), WM_CLOSE, 0, 0); });
        }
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
          R"(execute window.veskRpc && window.veskRpc.settle(1, true, "\"eins\"");)",
          R"(execute window.veskRpc && window.veskRpc.settle(2, true, "\"UP:zwei\"");)",
          R"(execute window.veskRpc && window.veskRpc.settle(3, false, "function arguments mismatch");)",
          R"(execute window.veskRpc && window.veskRpc.settle(5, true, "\"\"");)"}));
  EXPECT_THAT(newLog(), HasSubstr(" invalid RPC message: unexpected end of JSON input\n"));
  EXPECT_THAT(newLog(), HasSubstr(" invalid RPC message: the message is not a text\n"));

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

TEST_F(Host, ViewInsideAGivenParentWindowFillsIt) {
  const HWND parent = CreateWindowExW(0, L"STATIC", L"Eltern", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                                      10, 500, 400, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  ViewOptions o = options("innen", 0, 0);
  o.parent = reinterpret_cast<browserview::NativeWindow>(parent);
  o.centered = false;
  std::shared_ptr<BrowserView> view = browserview::createBrowserView(o);
  ASSERT_NE(view, nullptr);
  const HWND child = reinterpret_cast<HWND>(view->nativeWindow());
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

TEST_F(Host, ViewsOnTheirOwnThreadsCloseOneByOne) {
  std::shared_ptr<BrowserView> main = browserview::createBrowserView(options("Haupt", 500, 400));
  ASSERT_NE(main, nullptr);
  const HWND mainWindow = reinterpret_cast<HWND>(main->nativeWindow());

  std::promise<HWND> sessionWindow;
  std::atomic<bool> sessionLoopEnded{false};
  std::thread session([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::shared_ptr<BrowserView> view =
        browserview::createBrowserView(options("Sitzung", 400, 300));
    sessionWindow.set_value(view ? reinterpret_cast<HWND>(view->nativeWindow()) : nullptr);
    if (view) view->run();
    sessionLoopEnded = true;
    view.reset();
    CoUninitialize();
  });
  const HWND other = sessionWindow.get_future().get();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, mainWindow);

  bool mainAliveAfterSession = false;
  main->post([&] { PostMessageW(other, WM_CLOSE, 0, 0); });
  main->post([&] {
    session.join();
    mainAliveAfterSession = IsWindow(mainWindow) && !IsWindow(other);
    PostMessageW(mainWindow, WM_CLOSE, 0, 0);
  });
  main->run();
  EXPECT_TRUE(sessionLoopEnded);
  EXPECT_TRUE(mainAliveAfterSession);
  EXPECT_FALSE(IsWindow(mainWindow));
}

using HostDeathTest = Host;

TEST_F(HostDeathTest, BrowserFailuresAfterTheRuntimeWasFoundEndTheProcessWithCode1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    const wchar_t* mode;
    const char* line;
  } cases[] = {{L"environment", " Creating environment failed with 8000ffff\n"},
               {L"controller", " Creating controller failed with 80070057\n"}};
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", c.mode);
    DeleteFileW(core::win::toWide(childLogPath())->c_str());
    EXPECT_EXIT(
        {
          core::openLogFile(childLogPath());
          browserview::createBrowserView(options("t", 400, 300));
        },
        testing::ExitedWithCode(1), "");
    EXPECT_THAT(readLog(childLogPath()), HasSubstr(c.line));
  }
  DeleteFileW(core::win::toWide(childLogPath())->c_str());
}

}  // namespace
