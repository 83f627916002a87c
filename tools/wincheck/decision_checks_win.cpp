// Pages of a loopback server in a session window, as a technician would meet them: the page
// reports through a bound function what it saw (its loads, its key events, its new windows, a
// frame's permission answer), and the system's window list says whether any window appeared.

#include "decision_checks_win.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/session_windows.h"
#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "browserview/rpc.h"
#include "check_view_win.h"
#include "core/win32_win.h"
#include "wincheck_recovery_win.h"

namespace wincheck {
namespace {

// Reports each load and each F5 / Ctrl+R key event; opens windows when asked.
constexpr char kDecisionPage[] =
    "<!doctype html><title>wincheck Entscheidungen</title>"
    "<a id=blank href='https://wincheck.invalid/neu' target=_blank>neu</a><script>"
    "window.wincheckSeen('geladen');"
    "addEventListener('keydown', function (e) {"
    "  if (e.key === 'F5' || (e.ctrlKey && e.key.toLowerCase() === 'r'))"
    "    window.wincheckSeen('taste ' + (e.ctrlKey ? 'Strg+R' : 'F5'));"
    "});"
    "window.wincheckOpen = function () {"
    "  window.open('https://wincheck.invalid/popup');"
    "  document.getElementById('blank').click();"
    "  window.wincheckSeen('geöffnet');"
    "};"
    "addEventListener('message', function (e) { window.wincheckSeen('rahmen ' + e.data); });"
    "</script>";
// A page of another origin, in a frame the server's page allows geolocation: it asks, and
// tells the page the answer.
constexpr char kForeignFrame[] =
    "<!doctype html><script>"
    "navigator.geolocation.getCurrentPosition("
    "  function () { parent.postMessage('erlaubt', '*'); },"
    "  function (e) { parent.postMessage(e.code === 1 ? 'verweigert' : 'fehler ' + e.code, '*'); },"
    "  { timeout: 10000 });"
    "</script>";

void pressKeys(bool withControl, WORD key) {
  std::vector<INPUT> keys;
  const auto add = [&keys](WORD code, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = code;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    keys.push_back(input);
  };
  if (withControl) add(VK_CONTROL, false);
  add(key, false);
  add(key, true);
  if (withControl) add(VK_CONTROL, true);
  SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
}

// The visible top-level windows of the whole desktop: the runtime's own popup would be one of
// the browser process's.
std::vector<HWND> visibleWindows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

size_t count(const std::vector<std::string>& items, const std::string& item) {
  size_t n = 0;
  for (const std::string& each : items) n += each == item ? 1 : 0;
  return n;
}

}  // namespace

void checkBrowserDecisions(const KeyCheckReport& report) {
  const char* const names[] = {"F5 und Strg+R an die Seite, kein Neuladen",
                               "window.open und target=_blank ohne Fenster",
                               "Berechtigung einer fremden Seite ohne Rückfrage verweigert"};
  if (report.underWine) {
    for (const char* name : names) report.skip(name, "braucht die echte Browser-Laufzeit");
    return;
  }
  // The foreign frame's origin is the same server under another host name.
  const LoopbackPages pages(std::map<std::string, std::string>{{"/entscheidungen", kDecisionPage},
                                                               {"/fremd", kForeignFrame}});
  std::shared_ptr<browserview::BrowserView> view =
      openCheckView("wincheck-entscheidungen", "wincheck Entscheidungen");
  if (!view || !pages.running()) {
    for (const char* name : names) {
      report.check(name, false, view ? "kein Loopback-Server" : "keine Ansicht");
    }
    return;
  }
  std::mutex mutex;
  std::vector<std::string> seen;
  const auto snapshot = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  };
  browserview::bind(view, "wincheckSeen", [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(text);
    return text;
  });
  view->restrictCallsToOrigin(browserview::rpc::originOf(pages.address("/")).value_or(""));
  bridge::registerSessionWindow(view);
  const HWND window = reinterpret_cast<HWND>(view->nativeWindow());
  view->navigate(pages.address("/entscheidungen"));
  const bool loaded = pumpUntil([&] { return count(snapshot(), "geladen") == 1; }, 20000);
  if (!loaded) {
    for (const char* name : names) report.check(name, false, "die Seite kam nicht");
  } else {
    // Browser keys are off in the program's windows: the page gets them, the runtime reloads
    // nothing.
    SetForegroundWindow(window);
    pump(500);
    pressKeys(false, VK_F5);
    pressKeys(true, 'R');
    const bool keysCame = pumpUntil(
        [&] {
          const std::vector<std::string> now = snapshot();
          return count(now, "taste F5") >= 1 && count(now, "taste Strg+R") >= 1;
        },
        5000);
    pump(2000);
    const size_t loads = count(snapshot(), "geladen");
    report.check(names[0], keysCame && loads == 1,
                 loads != 1 ? "die Seite wurde neu geladen"
                 : keysCame ? "beide als Tasten an der Seite, nichts neu geladen"
                            : "die Tasten kamen nicht an der Seite an");

    const std::vector<HWND> before = visibleWindows();
    view->eval("window.wincheckOpen()");
    const bool asked = pumpUntil([&] { return count(snapshot(), "geöffnet") == 1; }, 5000);
    pump(2000);
    const size_t windowsAfter = visibleWindows().size();
    report.check(names[1], asked && windowsAfter <= before.size(),
                 !asked                         ? "die Seite hat nicht geöffnet"
                 : windowsAfter > before.size() ? "ein neues Fenster erschien"
                                                : "kein Fenster");

    // A frame of another origin asks for the position; the answer must come without a prompt.
    std::string frame = pages.address("/fremd");
    frame.replace(frame.find("127.0.0.1"), 9, "localhost");
    view->eval(
        "(function () { var f = document.createElement('iframe');"
        " f.allow = 'geolocation'; f.src = '" +
        frame + "'; document.body.appendChild(f); })()");
    const auto answered = [&] {
      for (const std::string& each : snapshot()) {
        if (each.rfind("rahmen ", 0) == 0) return each.substr(7);
      }
      return std::string();
    };
    pumpUntil([&] { return !answered().empty(); }, 8000);
    const std::string answer = answered();
    report.check(names[2], answer == "verweigert",
                 answer.empty() ? "keine Antwort (eine Rückfrage?)" : "Antwort: " + answer);
  }
  bridge::unregisterSessionWindow(view);
  view->post([window] { PostMessageW(window, WM_CLOSE, 0, 0); });
  view->run();
}

}  // namespace wincheck
