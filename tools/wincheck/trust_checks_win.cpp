// The path a system key takes to a real page, as in the program: the page's binding script
// greets the host with its document's origin, the host trusts that document, the session
// table hands it to the key hook while its window is in front, and the hook's script calls the
// page's window.veskKey, which reports back through a bound function. The sandboxed pages'
// calls must stay refused however the runtime orders their response events and documents.

#include "trust_checks_win.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/session_windows.h"
#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "browserview/rpc.h"
#include "check_view_win.h"
#include "core/win32_win.h"
#include "keys/hook_win.h"
#include "keys/key_hook.h"
#include "wincheck_recovery_win.h"

namespace wincheck {
namespace {

// The page reports each veskKey call and, once, that it has started.
constexpr char kSessionPage[] =
    "<!doctype html><title>wincheck Sitzung</title><script>"
    "window.veskKey = function (direction, name) { window.wincheckKey(direction + ' ' + name); };"
    "window.wincheckKey('bereit');</script>";
// A sandboxed page tries to call.
std::string callingPage(const std::string& name) {
  return "<!doctype html><script>window.wincheckKey('" + name + "')</script>";
}

void pressLeftWindowsKey() {
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_LWIN;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
}

size_t count(const std::vector<std::string>& items, const std::string& item) {
  size_t n = 0;
  for (const std::string& each : items) n += each == item ? 1 : 0;
  return n;
}

}  // namespace

void checkPageTrust(const KeyCheckReport& report) {
  const char* const names[] = {
      "Taste an vertraute echte Seite", "Sandbox nach Umleitung abgewiesen",
      "Sandbox nach 304 beim Neuladen abgewiesen", "Taste nach Ende des GPU-Prozesses"};
  if (report.underWine) {
    for (const char* name : names) report.skip(name, "braucht die echte Browser-Laufzeit");
    return;
  }
  if (keys::installedKeyHook() == nullptr) {
    for (const char* name : names) report.check(name, false, "der Tastatur-Hook läuft nicht");
    return;
  }
  const LoopbackPages pages(
      {{"/sitzung", kSessionPage},
       {"/umleitung", ""},
       {"/sandkasten", callingPage("sandkasten")},
       {"/neu-geladen", callingPage("neu-geladen")}},
      {{"/umleitung", "HTTP/1.1 302 Found\r\nLocation: /sandkasten\r\n"},
       {"/sandkasten", "Content-Security-Policy: sandbox allow-scripts\r\n"},
       // Cached and validated on each use: the reload asks again and gets 304 without the
       // policy, and the runtime shows the cached document, the policy's.
       {"/neu-geladen",
        "Content-Security-Policy: sandbox allow-scripts\r\nETag: \"w1\"\r\n"
        "Cache-Control: no-cache\r\n"},
       {"/neu-geladen 304", "ETag: \"w1\"\r\nCache-Control: no-cache\r\n"}});
  std::shared_ptr<browserview::BrowserView> view =
      openCheckView("wincheck-vertrauen", "wincheck echte Sitzung");
  if (!view || !pages.running()) {
    for (const char* name : names) {
      report.check(name, false, view ? "kein Loopback-Server" : "keine Ansicht");
    }
    return;
  }
  std::mutex mutex;
  std::vector<std::string> received;
  const auto snapshot = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  };
  browserview::bind(view, "wincheckKey", [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(text);
    return text;
  });
  view->restrictCallsToOrigin(browserview::rpc::originOf(pages.address("/")).value_or(""));
  bridge::registerSessionWindow(view);
  const HWND window = reinterpret_cast<HWND>(view->nativeWindow());

  // The key reaches the page only through the document's own greeting and trust.
  const auto keyReachesPage = [&](const std::string& name) {
    const size_t before = count(snapshot(), "down MetaLeft");
    SetForegroundWindow(window);
    pumpUntil([&] { return bridge::foregroundSession() != nullptr; }, 3000);
    pressLeftWindowsKey();
    const bool came = pumpUntil(
        [&] {
          const std::vector<std::string> now = snapshot();
          return count(now, "down MetaLeft") > before && count(now, "up MetaLeft") > before;
        },
        5000);
    report.check(name, came && view->trustedDocument() != nullptr,
                 !view->trustedDocument() ? "das Dokument gilt nicht als vertraut"
                 : came                   ? "Taste über Gruß, Vertrauen und Skript angekommen"
                                          : "keine Taste an der Seite");
  };
  view->navigate(pages.address("/sitzung"));
  pumpUntil([&] { return count(snapshot(), "bereit") == 1; }, 20000);
  keyReachesPage(names[0]);

  // A sandboxed page of the allowed origin may not call, whichever way it was reached.
  const auto refused = [&](const std::string& name, const std::string& address,
                           const std::string& call) {
    const size_t before = count(snapshot(), call);
    view->navigate(address);
    // Time for the page to call; it must not get through.
    pumpUntil([&] { return count(snapshot(), call) > before; }, 5000);
    const bool ran = count(snapshot(), call) > before;
    const bool trusted = view->trustedDocument() != nullptr;
    report.check(name, !ran && !trusted,
                 ran       ? "die Funktion lief"
                 : trusted ? "das Dokument gilt als vertraut"
                           : "abgewiesen, keine Tasten");
  };
  refused(names[1], pages.address("/umleitung"), "sandkasten");
  // Loaded once (a 200 with the policy), then once more: the second time the runtime asks
  // again and the server answers 304 without the policy.
  view->navigate(pages.address("/neu-geladen"));
  pump(3000);
  refused(names[2], pages.address("/neu-geladen"), "neu-geladen");

  // The GPU process ends; the runtime starts a new one, the page and its trust stay.
  view->navigate(pages.address("/sitzung"));
  pumpUntil([&] { return count(snapshot(), "bereit") == 2; }, 20000);
  const int ended = endRuntimeHelpers(L"--type=gpu-process");
  pump(3000);
  if (ended == 0) {
    report.check(names[3], false, "kein GPU-Prozess gefunden");
  } else {
    keyReachesPage(names[3]);
  }
  bridge::unregisterSessionWindow(view);
  keys::forgetSessionView(view);
  view->post([window] { PostMessageW(window, WM_CLOSE, 0, 0); });
  view->run();
}

}  // namespace wincheck
