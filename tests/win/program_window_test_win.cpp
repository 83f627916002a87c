// The whole program on Windows with the stand-in browser runtime registered: the main window,
// its navigation, and the error box and exit code of the browser failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "browserview/window_placement.h"
#include "core/command_line.h"
#include "core/file.h"
#include "core/win32_win.h"
#include "scoped_environment.h"
#include "standin_runtime_win.h"

namespace {

using testing::HasSubstr;

// A handle closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_;
};

std::string text(const std::wstring& wide) { return core::win::fromWide(wide); }

std::string readFile(const std::wstring& path) {
  core::Result<std::string> content = core::readWholeFile(text(path));
  return content ? *content : std::string();
}

class Program : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin::registerRuntime());
    const std::wstring name =
        core::win::toWide(testing::UnitTest::GetInstance()->current_test_info()->name()).value();
    root_ = standin::programFolder() + L"\\program-window-" + name;
    records_ = root_ + L"-standin.txt";
    DeleteFileW(records_.c_str());
    // The program reads both; the tests after this one get their old values back.
    localAppData_.emplace("LOCALAPPDATA", core::win::fromWide(root_));
    standinRecord_.emplace("VESK_STANDIN_RECORD", core::win::fromWide(records_));
  }
  void TearDown() override {
    standin::unregisterRuntime();
    SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", nullptr);
    standinRecord_.reset();
    localAppData_.reset();
    DeleteFileW(records_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(root_), ignored);
  }

  // Starts the program with its command-line arguments; the environment is this process's.
  void start(const std::vector<std::string>& arguments) {
    const std::wstring program = standin::programFolder() + L"\\vesktech.exe";
    std::vector<std::string> all = {text(program)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::wstring commandLine = core::win::toWide(core::windowsCommandLine(all)).value();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &created))
        << core::win::errorText(GetLastError());
    CloseHandle(created.hThread);
    *process_.out() = created.hProcess;
    processId_ = created.dwProcessId;
  }

  // The program's window of this class and title, waiting for it while the program runs.
  HWND findWindow(const wchar_t* title) { return findWindow(L"VeskBrowserView", title); }
  HWND findWindow(const wchar_t* windowClass, const wchar_t* title) {
    if (process_.get() == nullptr) return nullptr;  // the program did not start
    for (;;) {
      for (HWND window = FindWindowW(windowClass, title); window != nullptr;
           window = FindWindowExW(nullptr, window, windowClass, title)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId_ && IsWindowVisible(window)) return window;
      }
      if (WaitForSingleObject(process_.get(), 100) == WAIT_OBJECT_0) return nullptr;
    }
  }

  DWORD exitCode() {
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 259;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  // Waits (a bounded time) until the stand-in recorded this; the page loads after the window
  // shows, once the start-up scripts are in place.
  bool waitForRecord(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (records().find(text) != std::string::npos) return true;
      if (WaitForSingleObject(process_.get(), 50) == WAIT_OBJECT_0) break;
    }
    return records().find(text) != std::string::npos;
  }

  std::string log() { return readFile(root_ + L"\\VeskRemote\\Techniker\\techniker.log"); }
  std::string records() { return readFile(records_); }

  std::wstring root_;
  std::wstring records_;
  std::optional<testsupport::ScopedEnvironmentVariable> localAppData_;
  std::optional<testsupport::ScopedEnvironmentVariable> standinRecord_;
  Handle process_;
  DWORD processId_ = 0;
};

TEST_F(Program, MainWindowOpensCentredOnTheConsoleAndClosingItEndsTheProgram) {
  start({"-server", "https://server.test/"});
  const HWND window = findWindow(L"Vesk Viruve Techniker");
  ASSERT_NE(window, nullptr) << log();
  // 1280x860 at the monitor's scale, centred in its work area and cut to it (Wine under Xvfb
  // has 96 dpi and no task bar: the work area is the whole virtual screen, whatever its size).
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const browserview::ScreenRect expected = browserview::placeWindow(
      1280, 860, GetDpiForWindow(window),
      {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom}, true);
  RECT outer;
  ASSERT_TRUE(GetWindowRect(window, &outer));
  EXPECT_EQ((browserview::ScreenRect{outer.left, outer.top, outer.right, outer.bottom}), expected);
  // The console's first document has every start-up script (version and page functions). Only
  // the scripts recorded before it are the console's: the spare session window made once the
  // console has loaded gets its own.
  const std::string document = "document https://server.test/konsole scripts ";
  ASSERT_TRUE(waitForRecord(document)) << records();
  const std::string recorded = records();
  const size_t documentAt = recorded.find(document);
  size_t scripts = 0;
  for (size_t at = recorded.find("\nstartup "); at < documentAt;
       at = recorded.find("\nstartup ", at + 1)) {
    ++scripts;
  }
  EXPECT_GE(scripts, 1u);
  EXPECT_THAT(recorded, HasSubstr(document + std::to_string(scripts) + "\n"));

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(exitCode(), 0u);
  const std::string browserData = text(root_) + "\\VeskRemote\\Techniker\\WebView2";
  EXPECT_THAT(records(), HasSubstr("environment 1 0 " + browserData + "\n"));
  EXPECT_THAT(records(), HasSubstr("navigate https://server.test/konsole\n"));
  // A development build (version "dev") keeps the engine's developer tools; a release shuts them.
  EXPECT_THAT(records(), HasSubstr("devtools 1\nmenus 1\n"));
  EXPECT_THAT(log(), HasSubstr(" Vesk Viruve Techniker dev, Server https://server.test\n"));
}

TEST_F(Program, MainWindowWhoseBrowserFailsOnceOpensAtTheSecondTry) {
  SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", L"controller:1");
  start({"-server", "https://server.test"});
  const HWND window = findWindow(L"Vesk Viruve Techniker");
  ASSERT_NE(window, nullptr) << log();
  EXPECT_TRUE(waitForRecord("document https://server.test/konsole scripts ")) << records();
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(exitCode(), 0u);
  EXPECT_THAT(log(), HasSubstr(" Creating controller failed with 80070057\n"));
}

TEST_F(Program, BrowserFailuresAfterTheRuntimeWasFoundShowTheErrorBoxAndEndWithCode1) {
  struct {
    const wchar_t* mode;
    const char* line;
  } cases[] = {{L"environment", " Creating environment failed with 8000ffff\n"},
               {L"controller", " Creating controller failed with 80070057\n"}};
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"VESK_STANDIN_FAIL", c.mode);
    start({});
    // The technician sees the error box before the program ends (under Xvfb Wine shows it and
    // waits, as Windows does; without a display it would return at once).
    const HWND box = findWindow(L"#32770", L"Vesk Viruve Techniker");
    ASSERT_NE(box, nullptr) << log();
    wchar_t text[512] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    EXPECT_THAT(text, testing::HasSubstr(L"WebView2"));
    EXPECT_EQ(WaitForSingleObject(process_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(exitCode(), 1u);
    // Tried twice, the second time with a fresh environment.
    const std::string written = log();
    const size_t first = written.find(c.line);
    ASSERT_NE(first, std::string::npos) << written;
    EXPECT_NE(written.find(c.line, first + 1), std::string::npos) << written;
  }
}

}  // namespace
