#include "download_checks_win.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "browserview/navigation_policy.h"
#include "browserview/rpc.h"
#include "check_view_win.h"
#include "core/file.h"
#include "core/win32_win.h"
#include "wincheck_recovery_win.h"
// CoTaskMemFree
#include <objbase.h>

namespace wincheck {
namespace {

// FOLDERID_Downloads, as the known-folder documentation gives it.
constexpr GUID kDownloadsFolderId = {
    0x374de290, 0x123f, 0x4565, {0x91, 0x64, 0x39, 0xc4, 0x92, 0x5e, 0x46, 0x7b}};

std::optional<std::wstring> downloadsFolder() {
  using KnownFolderPath = HRESULT(WINAPI*)(REFGUID, DWORD, HANDLE, PWSTR*);
  const auto knownFolderPath =
      core::win::systemFunction<KnownFolderPath>(L"shell32.dll", "SHGetKnownFolderPath");
  if (knownFolderPath == nullptr) return std::nullopt;
  PWSTR path = nullptr;
  std::optional<std::wstring> folder;
  if (SUCCEEDED(knownFolderPath(kDownloadsFolderId, 0, nullptr, &path)) && path != nullptr &&
      path[0] != L'\0') {
    folder = std::wstring(path);
  }
  CoTaskMemFree(path);
  return folder;
}

// The names in the folder now.
std::set<std::wstring> namesIn(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const core::win::OwnedFind find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic,
                                                   &entry, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return names;
  do {
    names.insert(entry.cFileName);
  } while (FindNextFileW(find.get(), &entry));
  return names;
}

// A file's whole text, at most 1 MiB; nullopt when it cannot be read.
std::optional<std::string> fileText(const std::wstring& path) {
  const core::Result<std::string> text = core::readWholeFile(core::win::fromWide(path));
  if (!text || text->size() > (1u << 20)) return std::nullopt;
  return *text;
}

// The server's page: a link to the server's own file over the whole page, and a frame of
// another origin over it on demand. Clicks come from the mouse (a click of the user's, which the
// runtime requires of a frame's download and of a page's further ones).
constexpr char kWholePage[] =
    "<style>html,body{margin:0;height:100%}"
    "a{position:fixed;left:0;top:0;right:0;bottom:0;display:block}"
    "iframe{position:fixed;left:0;top:0;width:100%;height:100%;border:0;z-index:1}</style>";
std::string serverPage(const std::string& fileName) {
  return std::string("<!doctype html><title>wincheck Downloads</title>") + kWholePage +
         "<a id=eigen href='/datei' download='" + fileName +
         "'>Datei</a><script>"
         "window.wincheckFrame = function (address) {"
         "  var f = document.createElement('iframe'); f.src = address;"
         "  document.body.appendChild(f); };"
         "window.wincheckNoFrame = function () {"
         "  var f = document.querySelector('iframe'); if (f) f.remove(); };"
         "addEventListener('message', function (e) { window.wincheckSeen('rahmen ' + e.data); });"
         "window.wincheckSeen('geladen');</script>";
}

// A page of another origin with a link to its own file over the whole page; in a frame it tells
// the page around it that it is there.
std::string foreignPage(const std::string& fileName) {
  return std::string("<!doctype html><title>wincheck fremd</title>") + kWholePage +
         "<a href='/fremd-datei' download='" + fileName +
         "'>Datei</a><script>if (parent !== window) parent.postMessage('bereit', '*');</script>";
}

// A left click of the mouse in the middle of the window.
void clickMiddle(HWND window) {
  SetForegroundWindow(window);
  pump(300);
  RECT client = {};
  GetClientRect(window, &client);
  POINT middle = {client.right / 2, client.bottom / 2};
  ClientToScreen(window, &middle);
  SetCursorPos(middle.x, middle.y);
  INPUT clicks[2] = {};
  clicks[0].type = clicks[1].type = INPUT_MOUSE;
  clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, clicks, sizeof(INPUT));
}

std::wstring titleOf(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

constexpr char kServerFileText[] = "wincheck: Datei des Servers\n";
constexpr char kPlantedText[] = "wincheck: schon da\n";

}  // namespace

void checkPageDownloads(const KeyCheckReport& report) {
  const char* const foreignName = "Download einer fremden Seite verweigert";
  const char* const ownName = "Download des Servers unter freiem Namen";
  if (report.underWine) {
    for (const char* name : {foreignName, ownName}) {
      report.skip(name, "braucht die echte Browser-Laufzeit");
    }
    return;
  }
  const std::optional<std::wstring> folder = downloadsFolder();
  if (!folder) {
    for (const char* name : {foreignName, ownName})
      report.check(name, false, "kein Download-Ordner");
    return;
  }
  // Names of this run only, so no file of the user's is ever touched.
  const std::string token =
      std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  const std::string serverFile = "wincheck-" + token + ".txt";
  const std::string foreignFile = "wincheck-fremd-" + token + ".txt";
  const std::wstring planted = *folder + L"\\" + core::win::wideText(serverFile);
  {
    // CREATE_NEW: a file of that name that is there already stays as it is.
    core::win::OwnedHandle file(CreateFileW(planted.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    const bool made = file.valid();
    if (!made || !WriteFile(file.get(), kPlantedText, sizeof kPlantedText - 1, &written, nullptr)) {
      const std::string why = core::win::errorText(GetLastError());
      for (const char* name : {foreignName, ownName}) {
        report.check(name, false, "keine eigene Datei im Download-Ordner: " + why);
      }
      if (made) {
        CloseHandle(file.release());
        DeleteFileW(planted.c_str());
      }
      return;
    }
  }
  const LoopbackPages pages(
      std::map<std::string, std::string>{{"/seite", serverPage(serverFile)},
                                         {"/fremd", foreignPage(foreignFile)},
                                         {"/datei", kServerFileText},
                                         {"/fremd-datei", "wincheck: fremde Datei\n"}},
      {{"/datei", "Content-Disposition: attachment; filename=\"" + serverFile + "\"\r\n"},
       {"/fremd-datei", "Content-Disposition: attachment; filename=\"" + foreignFile + "\"\r\n"}});
  // The other origin is the same server under another host name, listed as config.json's
  // "origins" would list it, so that the window may show it as its top page.
  std::string foreign = pages.address("/fremd");
  foreign.replace(foreign.find("127.0.0.1"), 9, "localhost");
  const std::vector<std::string> listedBefore = browserview::otherOrigins();
  browserview::allowOtherOrigins({browserview::rpc::originOf(foreign).value_or("")});
  std::shared_ptr<browserview::BrowserView> view =
      openCheckView("wincheck-downloads", "wincheck Downloads");
  std::optional<std::wstring> saved;  // the server's file
  std::vector<std::wstring> ours;     // every file saved for this run
  if (!view || !pages.running()) {
    for (const char* name : {foreignName, ownName}) {
      report.check(name, false, view ? "kein Loopback-Server" : "keine Ansicht");
    }
    if (view) closeView(view);
  } else {
    PageReports seen;
    seen.bindTo(view, "wincheckSeen");
    view->restrictCallsToOrigin(browserview::rpc::originOf(pages.address("/")).value_or(""));
    const HWND window = reinterpret_cast<HWND>(view->nativeWindow());
    const std::set<std::wstring> before = namesIn(*folder);
    const size_t refusedBefore = logLines(report.logPath, "Download verweigert: ").size();
    const size_t savedBefore = logLines(report.logPath, "Download gespeichert: ").size();
    view->navigate(pages.address("/seite"));
    const bool loaded = pumpUntil([&] { return seen.has("geladen"); }, 20000);

    // A frame of the other origin, then the other origin as the top page: each download refused.
    size_t refused = 0;
    const auto refusals = [&] {
      return logLines(report.logPath, "Download verweigert: ").size() - refusedBefore;
    };
    if (loaded) {
      view->eval("window.wincheckFrame('" + foreign + "')");
      pumpUntil([&] { return seen.has("rahmen bereit"); }, 10000);
      clickMiddle(window);
      pumpUntil([&] { return refusals() >= 1; }, 10000);
    }
    // The server's page downloads a file named like the one planted there.
    std::vector<std::string> savedLines;
    if (loaded) {
      view->eval("window.wincheckNoFrame()");
      pump(500);
      clickMiddle(window);
      pumpUntil(
          [&] {
            savedLines = logLines(report.logPath, "Download gespeichert: ");
            return savedLines.size() > savedBefore;
          },
          10000);
    }
    // What the runtime was told to save: files of this run only are ever taken as ours (and
    // removed at the end); the server's is the one under the server file's name.
    const auto collectSaved = [&] {
      const std::vector<std::string> lines = logLines(report.logPath, "Download gespeichert: ");
      for (size_t at = savedBefore; at < lines.size(); ++at) {
        const std::wstring path =
            core::win::wideText(lines[at].substr(std::string("Download gespeichert: ").size()));
        if (path.rfind(*folder + L"\\wincheck-", 0) != 0 ||
            path.find(core::win::wideText(token)) == std::wstring::npos ||
            CompareStringOrdinal(path.c_str(), -1, planted.c_str(), -1, TRUE) == CSTR_EQUAL) {
          continue;
        }
        if (std::find(ours.begin(), ours.end(), path) == ours.end()) ours.push_back(path);
        if (!saved &&
            path.rfind(*folder + L"\\" + core::win::wideText("wincheck-" + token), 0) == 0) {
          saved = path;
        }
      }
    };
    collectSaved();
    bool savedWhole = false;
    if (saved) {
      // The runtime puts the file under its name when it is complete.
      savedWhole =
          pumpUntil([&] { return fileText(*saved) == std::string(kServerFileText); }, 15000);
    }
    if (loaded) {
      view->navigate(foreign);
      // The window's title names the page's origin before the page's own title.
      pumpUntil([&] { return titleOf(window).find(L"wincheck fremd") != std::wstring::npos; },
                10000);
      clickMiddle(window);
      pumpUntil([&] { return refusals() >= 2; }, 10000);
      refused = refusals();
    }
    // Time for a download the runtime let through after all to appear.
    pump(3000);
    collectSaved();
    std::vector<std::wstring> appeared;
    for (const std::wstring& name : namesIn(*folder)) {
      if (before.count(name) == 0 && (!saved || *folder + L"\\" + name != *saved)) {
        appeared.push_back(name);
      }
    }
    report.check(foreignName, loaded && refused >= 2 && appeared.empty(),
                 !loaded             ? "die Seite des Servers kam nicht"
                 : !appeared.empty() ? "neu im Download-Ordner: " + core::win::fromWide(appeared[0])
                 : refused < 2       ? std::to_string(refused) + " von 2 Downloads verweigert"
                                     : "Rahmen und Seite anderer Herkunft verweigert, keine Datei");
    const bool plantedKept = fileText(planted) == std::string(kPlantedText);
    const std::string expectedName = "wincheck-" + token + " (1).txt";
    const bool freeName =
        saved && core::win::fromWide(saved->substr(saved->find_last_of(L'\\') + 1)) == expectedName;
    report.check(ownName, savedWhole && freeName && plantedKept,
                 !saved         ? "kein Download gespeichert"
                 : !savedWhole  ? "die Datei kam nicht vollständig: " + core::win::fromWide(*saved)
                 : !plantedKept ? "die Datei, die schon da war, wurde verändert"
                 : !freeName    ? "unter " + core::win::fromWide(*saved) + " statt " + expectedName
                             : "als " + expectedName + ", die Datei, die schon da war, unberührt");
    closeView(view);
  }
  // Only what this check made.
  for (const std::wstring& path : ours) DeleteFileW(path.c_str());
  DeleteFileW(planted.c_str());
  browserview::allowOtherOrigins(listedBefore);
}

}  // namespace wincheck
