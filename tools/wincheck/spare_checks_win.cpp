// The spare is made and taken through the program's own bridge (bridge/spare_view.h) with the
// program's page functions; only the windows are wincheck's, with a data folder of their own.

#include "spare_checks_win.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/page_functions.h"
#include "bridge/spare_view.h"
#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "check_view_win.h"
#include "core/win32_win.h"
#include "wincheck_recovery_win.h"

namespace wincheck {
namespace {

// The session page sets its window's title through the page function, with the version the
// start-up script gave it, and says so once the call has been answered.
constexpr char kSessionPage[] =
    "<!doctype html><title>wincheck Sitzung</title><script>"
    "window.veskSetTitle('wincheck Ersatz ' + (window.veskApp ? window.veskApp.version : 'fehlt'))"
    ".then(function () { window.wincheckSeen('titel'); });</script>";
constexpr wchar_t kExpectedTitle[] = L"wincheck Ersatz wincheck";

// What the spare windows' threads share with this one; held by the program's callbacks, which
// the bridge may call after this check has returned.
struct Spares {
  std::mutex mutex;
  std::vector<std::weak_ptr<browserview::BrowserView>> views;  // in the order they were made
  std::vector<HWND> windows;
  std::vector<std::string> seen;
};

std::wstring titleOf(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

}  // namespace

void checkSpareSessionWindow(const KeyCheckReport& report) {
  const char* const hiddenName = "Ersatzfenster verborgen bereit";
  const char* const takenName = "Ersatzfenster zeigt die Sitzung";
  const char* const nextName = "Neues Ersatzfenster nach der Sitzung";
  if (report.underWine) {
    for (const char* name : {hiddenName, takenName, nextName}) {
      report.skip(name, "braucht die echte Browser-Laufzeit");
    }
    return;
  }
  const LoopbackPages pages(std::map<std::string, std::string>{{"/session.html", kSessionPage}});
  if (!pages.running()) {
    for (const char* name : {hiddenName, takenName, nextName}) {
      report.check(name, false, "kein Loopback-Server");
    }
    return;
  }
  const std::string server = pages.address("");
  const auto spares = std::make_shared<Spares>();
  bridge::Program program;
  program.appVersion = "wincheck";
  program.newView = [](const std::string& title, unsigned, unsigned) {
    return openCheckView("wincheck-ersatz", title);
  };
  program.newSpareView = [spares](const std::string& title, unsigned, unsigned) {
    std::shared_ptr<browserview::BrowserView> view =
        openCheckView("wincheck-ersatz", title, /*hidden=*/true);
    if (!view) return view;
    browserview::bind(view, "wincheckSeen", [spares](const std::string& text) {
      std::lock_guard<std::mutex> lock(spares->mutex);
      spares->seen.push_back(text);
      return text;
    });
    std::lock_guard<std::mutex> lock(spares->mutex);
    spares->views.push_back(view);
    spares->windows.push_back(reinterpret_cast<HWND>(view->nativeWindow()));
    return view;
  };
  const auto windowNumber = [&](size_t index) -> HWND {
    std::lock_guard<std::mutex> lock(spares->mutex);
    return index < spares->windows.size() ? spares->windows[index] : nullptr;
  };
  const auto titled = [&] {
    std::lock_guard<std::mutex> lock(spares->mutex);
    for (const std::string& each : spares->seen) {
      if (each == "titel") return true;
    }
    return false;
  };

  // Made ahead, as after the console's first page: ready and hidden.
  bridge::prepareSpareSession(server, program);
  const bool ready = pumpUntil([] { return bridge::spareSessionReady(); }, 30000);
  // A window shown late would show now.
  pump(2000);
  const HWND spare = windowNumber(0);
  const bool hidden = spare != nullptr && IsWindow(spare) && !IsWindowVisible(spare);
  report.check(hiddenName, ready && hidden,
               !ready                   ? "kein Ersatzfenster bereit"
               : spare == nullptr       ? "kein Fenster"
               : IsWindowVisible(spare) ? "das Ersatzfenster ist sichtbar"
                                        : "bereit, verborgen");

  // The next session takes it: its page shows at once and calls the page functions.
  const auto takenAt = std::chrono::steady_clock::now();
  const bool taken =
      ready && bridge::takeSpareSession(server + "/session.html?id=wincheck", server);
  const bool called = taken && pumpUntil(titled, 20000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - takenAt)
                        .count();
  pumpUntil([&] { return spare != nullptr && titleOf(spare) == kExpectedTitle; }, 3000);
  const bool shown = spare != nullptr && IsWindowVisible(spare);
  const bool retitled = spare != nullptr && titleOf(spare) == kExpectedTitle;
  report.check(takenName, taken && called && shown && retitled,
               !taken    ? "nicht übernommen"
               : !called ? "die Seite rief veskSetTitle nicht"
               : !shown  ? "das Fenster ist nicht sichtbar"
               : !retitled
                   ? "Titel " + core::win::fromWide(titleOf(spare))
                   : "sichtbar mit der Seite, Titel gesetzt, nach " + std::to_string(took) + " ms");

  // After the session page has loaded a new spare follows, hidden again.
  const bool next =
      taken &&
      pumpUntil([&] { return windowNumber(1) != nullptr && bridge::spareSessionReady(); }, 30000);
  pump(2000);
  const HWND nextSpare = windowNumber(1);
  report.check(nextName, next && nextSpare != nullptr && !IsWindowVisible(nextSpare),
               !next                        ? "kein neues Ersatzfenster"
               : IsWindowVisible(nextSpare) ? "das neue Ersatzfenster ist sichtbar"
                                            : "bereit, verborgen");

  // Every window made here is closed on its own thread. (The bridge keeps holding the spare
  // that was not taken, as it would until the process ends.)
  std::vector<std::weak_ptr<browserview::BrowserView>> views;
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> lock(spares->mutex);
    views = spares->views;
    windows = spares->windows;
  }
  for (const std::weak_ptr<browserview::BrowserView>& weak : views) {
    if (const std::shared_ptr<browserview::BrowserView> view = weak.lock()) {
      const HWND window = reinterpret_cast<HWND>(view->nativeWindow());
      view->post([window] { PostMessageW(window, WM_CLOSE, 0, 0); });
    }
  }
  pumpUntil(
      [&] {
        for (const HWND window : windows) {
          if (IsWindow(window)) return false;
        }
        return true;
      },
      10000);
}

}  // namespace wincheck
