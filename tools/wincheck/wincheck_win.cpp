// wincheck: what the Windows program relies on, checked on the machine it runs on. A person
// runs it on a real Windows 10/11 machine; it opens a browser view the way the program does,
// tries the clipboard and the keyboard hook, and writes a plain-text report beside itself
// with PASS, FAIL or SKIP per check and the system's versions. Under Wine there is no browser
// runtime: the checks that need one say so (SKIP) instead of failing.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "browserview/navigation_policy.h"
#include "browserview/rpc.h"
#include "browserview/window_placement.h"
#include "certificate_checks_win.h"
#include "clipboard/clipboard.h"
#include "core/file.h"
#include "core/log.h"
#include "core/win32_win.h"
#include "data_folder_check_win.h"
#include "decision_checks_win.h"
#include "download_checks_win.h"
#include "key_checks_win.h"
#include "shell/settings.h"
#include "spare_checks_win.h"
#include "trust_checks_win.h"
#include "update_check.h"
#include "update_http_check_win.h"
#include "update_proxy_check_win.h"
#include "wincheck_recovery_win.h"
// CoInitializeEx
#include <objbase.h>

namespace {

std::wstring programFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring file(path, length);
  return file.substr(0, file.find_last_of(L'\\'));
}

class Report {
 public:
  void line(const std::string& text) { lines_ += text + "\r\n"; }
  void check(const std::string& name, bool passed, const std::string& detail) {
    line(std::string(passed ? "PASS " : "FAIL ") + name + ": " + detail);
    failed_ = failed_ || !passed;
  }
  void skip(const std::string& name, const std::string& reason) {
    line("SKIP " + name + ": " + reason);
  }
  const std::string& text() const { return lines_; }
  bool failed() const { return failed_; }

 private:
  std::string lines_;
  bool failed_ = false;
};

// The system's version as the kernel reports it (GetVersionEx answers what the manifest
// allows), and Wine's, when this is Wine.
std::string systemVersion() {
  struct VersionInfo {
    ULONG size, major, minor, build, platform;
    WCHAR servicePack[128];
  } info = {};
  info.size = sizeof info;
  using RtlGetVersion = LONG(WINAPI*)(VersionInfo*);
  using WineGetVersion = const char*(CDECL*)();
  std::string text = "Windows ?";
  if (const auto get = core::win::systemFunction<RtlGetVersion>(L"ntdll.dll", "RtlGetVersion")) {
    if (get(&info) == 0) {
      text = "Windows " + std::to_string(info.major) + "." + std::to_string(info.minor) +
             " Build " + std::to_string(info.build);
    }
  }
  if (const auto wine =
          core::win::systemFunction<WineGetVersion>(L"ntdll.dll", "wine_get_version")) {
    text += ", Wine " + std::string(wine());
  }
  return text;
}

bool underWine() {
  using WineGetVersion = const char*(CDECL*)();
  return core::win::systemFunction<WineGetVersion>(L"ntdll.dll", "wine_get_version") != nullptr;
}

// Handles this thread's messages until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  MSG message;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

std::string readLog(const std::string& path) {
  core::Result<std::string> text = core::readWholeFile(path);
  return text ? *text : std::string();
}

// The text of the first log line holding `marker`, from the marker on.
std::string logLine(const std::string& log, const std::string& marker) {
  const size_t at = log.find(marker);
  if (at == std::string::npos) return std::string();
  return log.substr(at, log.find('\n', at) - at);
}

void checkBrowser(Report& report, const std::string& logPath) {
  const char* const needsRuntime = "braucht die echte Browser-Laufzeit";
  browserview::ViewOptions options;
  options.dataFolder = core::win::fromWide(programFolder()) + "\\wincheck-browserdaten";
  options.autoFocus = true;
  options.title = "wincheck";
  options.width = 800;
  options.height = 600;
  options.centered = true;
  std::shared_ptr<browserview::BrowserView> view = browserview::createBrowserView(options);
  const std::string log = readLog(logPath);
  if (!view) {
    // The host's log line after its date and time.
    std::string why = log.substr(log.find(' ', log.find(' ') + 1) + 1);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    if (underWine()) {
      report.skip("Laufzeit", "unter Wine gibt es keine; " + why);
    } else {
      report.check("Laufzeit", false, why.empty() ? "keine Ansicht" : why);
    }
    for (const char* name : {"Start-up-Skript im ersten Dokument", "Aufruf hin und zurück",
                             "Aufruf anderer Herkunft abgewiesen", "Sandbox-Seite abgewiesen",
                             "DPI-Skalierung", "Fokus nach Aktivierung"}) {
      report.skip(name, needsRuntime);
    }
    return;
  }
  report.check("Laufzeit", true, logLine(log, "Browser-Laufzeit"));

  // Pages of our own, served over loopback HTTP as the service's pages come (not data:
  // addresses, which are documents of no origin): the first calls the bound function as its
  // first script, and once more when the first call's promise has resolved.
  const wincheck::LoopbackPages pages(
      {{"/erste",
        "<!doctype html><title>wincheck</title><script>"
        "window.wincheckResult('first:' + (window.veskApp ? window.veskApp.version : 'fehlt'))"
        ".then(function (v) { return window.wincheckResult('resolved:' + v); });</script>"},
       {"/fremd", "<!doctype html><script>window.wincheckResult('fremd')</script>"},
       {"/sandkasten", "<!doctype html><script>window.wincheckResult('sandkasten')</script>"},
       {"/eigen", "<!doctype html><script>window.wincheckResult('eigen')</script>"}},
      {{"/sandkasten", "Content-Security-Policy: sandbox allow-scripts\r\n"}});
  std::vector<std::string> received;
  browserview::bind(view, "wincheckResult", [&](const std::string& text) {
    received.push_back(text);
    return text;
  });
  view->addStartupScript("window.veskApp = { version: \"wincheck\" };");
  view->navigate(pages.address("/erste"));
  pumpUntil([&] { return received.size() >= 2; }, 20000);
  report.check("Start-up-Skript im ersten Dokument",
               !received.empty() && received[0] == "first:wincheck",
               received.empty() ? "kein Aufruf der Seite" : received[0]);
  report.check("Aufruf hin und zurück",
               received.size() >= 2 && received[1] == "resolved:first:wincheck",
               received.size() >= 2 ? received[1] : "keine Antwort");

  // Another origin: the function must not run, and the host logs the refusal. The window shows
  // it only because it is listed, as config.json's "origins" would list it.
  browserview::allowOtherOrigins({pages.address("/")});
  view->restrictCallsToOrigin("https://wincheck.invalid:443");
  const size_t before = received.size();
  view->navigate(pages.address("/fremd"));
  const bool logged = pumpUntil(
      [&] {
        return readLog(logPath).find("Aufruf von dieser Seite nicht erlaubt") != std::string::npos;
      },
      20000);
  report.check("Aufruf anderer Herkunft abgewiesen", logged && received.size() == before,
               logged ? logLine(readLog(logPath), "Aufruf von dieser Seite nicht erlaubt")
                      : "keine Abweisung im Protokoll");

  // A page of the allowed origin that its server sandboxes (an opaque origin) is refused like
  // another origin (a log line of its own); the next page of that origin calls again.
  const auto refusals = [&] {
    const std::string text = readLog(logPath);
    size_t count = 0;
    for (size_t at = text.find("Aufruf von dieser Seite nicht erlaubt"); at != std::string::npos;
         at = text.find("Aufruf von dieser Seite nicht erlaubt", at + 1)) {
      ++count;
    }
    return count;
  };
  const std::optional<std::string> loopbackOrigin = browserview::rpc::originOf(pages.address("/"));
  view->restrictCallsToOrigin(loopbackOrigin.value_or(""));
  const size_t refusedBefore = refusals();
  const size_t beforeSandbox = received.size();
  view->navigate(pages.address("/sandkasten"));
  const bool sandboxRefused = pumpUntil([&] { return refusals() > refusedBefore; }, 20000);
  const bool sandboxRan = received.size() != beforeSandbox;
  view->navigate(pages.address("/eigen"));
  pumpUntil([&] { return received.size() > beforeSandbox + (sandboxRan ? 1 : 0); }, 20000);
  const bool ownCalls = !received.empty() && received.back() == "eigen";
  report.check("Sandbox-Seite abgewiesen", sandboxRefused && !sandboxRan && ownCalls,
               sandboxRan        ? "die Funktion lief"
               : !sandboxRefused ? "keine Abweisung im Protokoll"
               : !ownCalls       ? "die nächste Seite derselben Herkunft rief nicht an"
                                 : "abgewiesen, die nächste Seite rief an");

  // The window's size follows the monitor's scale and stays in its work area.
  const HWND window = reinterpret_cast<HWND>(view->nativeWindow());
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const UINT dpi = GetDpiForWindow(window);
  const browserview::ScreenRect expected = browserview::placeWindow(
      800, 600, dpi,
      {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom}, true);
  RECT outer = {};
  GetWindowRect(window, &outer);
  report.check(
      "DPI-Skalierung",
      expected == browserview::ScreenRect{outer.left, outer.top, outer.right, outer.bottom},
      "DPI " + std::to_string(dpi) + ", Fenster " + std::to_string(outer.right - outer.left) + "x" +
          std::to_string(outer.bottom - outer.top) + ", erwartet " +
          std::to_string(expected.width()) + "x" + std::to_string(expected.height()));

  // Away to another window and back: the keyboard focus must end inside the browser, not on
  // the frame. The browser's focus window belongs to another process's thread, so it is asked
  // through the foreground thread's state.
  const HWND other =
      CreateWindowExW(0, L"STATIC", L"wincheck anderes Fenster", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                      0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  pumpUntil([] { return false; }, 500);
  SetForegroundWindow(window);
  HWND focus = nullptr;
  pumpUntil(
      [&] {
        GUITHREADINFO gui = {};
        gui.cbSize = sizeof gui;
        focus = GetGUIThreadInfo(0, &gui) ? gui.hwndFocus : nullptr;
        return focus != nullptr && focus != window && IsChild(window, focus);
      },
      3000);
  report.check("Fokus nach Aktivierung",
               focus != nullptr && focus != window && IsChild(window, focus),
               focus == window    ? "Fokus auf dem Rahmen"
               : focus == nullptr ? "kein Fokus"
                                  : "im Browser");
  DestroyWindow(other);
  view->post([window] { PostMessageW(window, WM_CLOSE, 0, 0); });
  view->run();
}

// Two entries put on the clipboard as the program does, read back through the clipboard API.
// The program's own data folder, as it makes it: %LOCALAPPDATA%\VeskRemote\Techniker\WebView2.
void checkBrowserData(Report& report) {
  if (underWine()) {
    report.skip("Browserdaten nur für den Benutzer", "Wine setzt keine Zugriffsrechte durch");
    return;
  }
  const std::wstring root = core::win::wideText(shell::appDataDir());
  CreateDirectoryW(root.substr(0, root.find_last_of(L'\\')).c_str(), nullptr);
  CreateDirectoryW(root.c_str(), nullptr);
  const wincheck::DataFolderResult result = wincheck::checkDataFolder(root + L"\\WebView2");
  report.check("Browserdaten nur für den Benutzer", result.passed, result.detail);
}

void checkClipboard(Report& report) {
  const std::filesystem::path folder = std::filesystem::path(programFolder()) / L"wincheck-dateien";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder / L"ordner", ignored);
  const std::string file = core::win::fromWide((folder / L"datei.txt").wstring());
  const std::string dir = core::win::fromWide((folder / L"ordner").wstring());
  (void)core::writeWholeFile(file, "wincheck", 0600);
  if (const core::MaybeError error = clipboard::SetFilesOnClipboard({file, dir}); error.failed()) {
    report.check("Zwischenablage", false, error->message());
    return;
  }
  std::vector<std::string> paths;
  bool dropEffect = false;
  for (int attempt = 0; attempt < 50 && !OpenClipboard(nullptr); ++attempt) Sleep(20);
  if (const HANDLE data = GetClipboardData(CF_HDROP)) {
    if (const auto* bytes = static_cast<const char*>(GlobalLock(data))) {
      const SIZE_T size = GlobalSize(data);
      // DROPFILES: offset of the list (DWORD), point, non-client flag, wide flag.
      const DWORD offset = *reinterpret_cast<const DWORD*>(bytes);
      const BOOL wide = *reinterpret_cast<const BOOL*>(bytes + 16);
      if (wide && offset < size) {
        const auto* names = reinterpret_cast<const wchar_t*>(bytes + offset);
        const size_t count = (size - offset) / sizeof(wchar_t);
        size_t at = 0;
        while (at < count && names[at] != L'\0') {
          const size_t length = wcsnlen(names + at, count - at);
          paths.push_back(core::win::fromWide(std::wstring(names + at, length)));
          at += length + 1;
        }
      }
      GlobalUnlock(data);
    }
  }
  dropEffect = IsClipboardFormatAvailable(RegisterClipboardFormatW(L"Preferred DropEffect"));
  CloseClipboard();
  report.check("Zwischenablage", paths == std::vector<std::string>{file, dir} && dropEffect,
               std::to_string(paths.size()) + " Einträge" +
                   (dropEffect ? ", Preferred DropEffect" : ", ohne Preferred DropEffect"));
  std::filesystem::remove_all(folder, ignored);
}

// A low-level keyboard hook on a thread of its own sees a key fed by SendInput and withholds it.
std::atomic<bool> hookSaw{false};
LRESULT CALLBACK keyHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam)->vkCode == VK_F24) {
    hookSaw = true;
    return 1;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void checkKeyboardHook(Report& report) {
  std::atomic<DWORD> hookThread{0};
  std::atomic<bool> installed{false};
  std::thread thread([&] {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
    const HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &keyHook, GetModuleHandleW(nullptr), 0);
    installed = hook != nullptr;
    hookThread = GetCurrentThreadId();
    while (hook != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    if (hook != nullptr) UnhookWindowsHookEx(hook);
  });
  while (hookThread == 0) Sleep(5);
  if (installed) {
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_F24;  // a key no keyboard has
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
    for (int i = 0; i < 200 && !hookSaw; ++i) Sleep(10);
  }
  PostThreadMessageW(hookThread, WM_QUIT, 0, 0);
  thread.join();
  report.check("Tastatur-Hook", installed && hookSaw,
               !installed ? "Hook nicht installiert: " + core::win::errorText(GetLastError())
               : hookSaw  ? "F24 über SendInput gesehen und zurückgehalten"
                          : "F24 nicht gesehen");
}

}  // namespace

int wmain() {
  if (const std::optional<int> code = wincheck::runUpdateRestartChild()) return *code;
  // As the program does: libraries from the system folder and folders added on purpose.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring folder = programFolder();
  const std::string logPath = core::win::fromWide(folder) + "\\wincheck.log";
  core::openLogFile(logPath);

  Report report;
  report.line("wincheck " + systemVersion());
  checkBrowser(report, logPath);
  checkBrowserData(report);
  checkClipboard(report);
  checkKeyboardHook(report);
  for (const wincheck::UpdateCheckResult& result : wincheck::checkUpdate()) {
    if (result.outcome == wincheck::UpdateCheckResult::Outcome::skip) {
      report.skip(result.name, result.detail);
    } else {
      report.check(result.name, result.outcome == wincheck::UpdateCheckResult::Outcome::pass,
                   result.detail);
    }
  }
  const wincheck::KeyCheckReport keyReport{
      [&](const std::string& name, bool passed, const std::string& detail) {
        report.check(name, passed, detail);
      },
      [&](const std::string& name, const std::string& reason) { report.skip(name, reason); },
      [&](const std::string& text) { report.line(text); }, underWine(), logPath};
  wincheck::checkSessionKeys(keyReport);
  wincheck::checkPageTrust(keyReport);
  wincheck::checkBrowserDecisions(keyReport);
  wincheck::checkUntrustedCertificate(keyReport);
  wincheck::checkPageDownloads(keyReport);
  wincheck::checkSpareSessionWindow(keyReport);
  wincheck::checkUpdateHttp(
      [&report](const std::string& name, bool passed, const std::string& detail) {
        report.check(name, passed, detail);
      });
  wincheck::checkUpdateProxyAndGzip(keyReport);
  // The manifest's DPI awareness; two views sharing a data folder and their recovery.
  std::vector<wincheck::CheckResult> results = wincheck::checkRecovery(
      core::win::fromWide(folder) + "\\wincheck-browserdaten", logPath, underWine());
  results.insert(results.begin(), wincheck::checkDpiAwareness(underWine()));
  for (const wincheck::CheckResult& result : results) {
    if (result.state == wincheck::CheckResult::State::skip) {
      report.skip(result.name, result.detail);
    } else {
      report.check(result.name, result.state == wincheck::CheckResult::State::pass, result.detail);
    }
  }
  report.line(report.failed() ? "Ergebnis: FEHLER" : "Ergebnis: in Ordnung");

  const std::string reportPath = core::win::fromWide(folder) + "\\wincheck-report.txt";
  if (const core::MaybeError error = core::writeWholeFile(reportPath, report.text(), 0600);
      error.failed()) {
    (void)core::File::standardError().write(error->message() + "\n");
    return 2;
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report.text().data(),
            static_cast<DWORD>(report.text().size()), &written, nullptr);
  return report.failed() ? 1 : 0;
}
