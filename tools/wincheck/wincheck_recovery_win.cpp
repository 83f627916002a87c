#include "wincheck_recovery_win.h"

// WIN32_LEAN_AND_MEAN comes from the build: winsock2 before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
// Toolhelp snapshots
#include <tlhelp32.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browserview/binding.h"
#include "browserview/browser_view.h"
#include "core/win32_win.h"

namespace wincheck {

LoopbackPages::LoopbackPages(std::map<std::string, std::string> pages,
                             std::map<std::string, std::string> headers)
    : pages_(std::move(pages)), headers_(std::move(headers)), listener_(INVALID_SOCKET) {
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!started_) return;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  listener_ = listener;
  if (listener == INVALID_SOCKET) return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackPages::~LoopbackPages() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (static_cast<SOCKET>(listener_) != INVALID_SOCKET) closesocket(static_cast<SOCKET>(listener_));
  if (started_) WSACleanup();
}

std::string LoopbackPages::address(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackPages::serve() {
  const SOCKET listener = static_cast<SOCKET>(listener_);
  while (!stop_) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait = {0, 200 * 1000};
    if (select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
    const SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;
    const DWORD timeout = 2000;
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    std::string request;
    char buffer[1024];
    while (request.size() < 8192 && request.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    // "GET /path?query HTTP/1.1": the path without its query.
    std::string path;
    if (request.rfind("GET /", 0) == 0) {
      path = request.substr(4, request.find_first_of(" ?\r\n", 4) - 4);
    }
    const auto page = pages_.find(path);
    const bool found = page != pages_.end();
    std::string body = found ? page->second : "";
    const auto extra = headers_.find(path);
    std::string extraText = extra != headers_.end() ? extra->second : "";
    std::string status = found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found";
    // A path's headers may begin with a status line of their own (a redirect); a conditional
    // request of a path with headers under "<path> 304" is answered 304 with those.
    if (extraText.rfind("HTTP/1.1 ", 0) == 0) {
      status = extraText.substr(0, extraText.find("\r\n"));
      extraText.erase(0, status.size() + 2);
    }
    std::string lowerRequest = request;
    for (char& c : lowerRequest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto notModified = headers_.find(path + " 304");
    if (notModified != headers_.end() &&
        lowerRequest.find("\r\nif-none-match:") != std::string::npos) {
      status = "HTTP/1.1 304 Not Modified";
      extraText = notModified->second;
      body.clear();
    }
    const bool ownCaching = extraText.find("Cache-Control:") != std::string::npos;
    const std::string answer =
        status + "\r\n" + extraText + "Content-Type: text/html; charset=utf-8\r\n" +
        (ownCaching ? "" : "Cache-Control: no-store\r\n") + "Connection: close\r\n" +
        (status.rfind("HTTP/1.1 304", 0) == 0
             ? std::string()
             : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
        "\r\n" + body;
    send(connection, answer.data(), static_cast<int>(answer.size()), 0);
    shutdown(connection, SD_SEND);
    closesocket(connection);
  }
}

namespace {

using State = CheckResult::State;

// ---- Test pages over loopback HTTP ----

// The page calls the bound function as its first script with its own path and the version the
// start-up script set, so each call says which page came back and with what.
constexpr char kPage[] =
    "<!doctype html><title>wincheck</title><script>"
    "window.wincheckResult(location.pathname + ':' + "
    "(window.veskApp ? window.veskApp.version : 'fehlt'));</script>";

// ---- The runtime's processes below this one ----

struct ProcessEntry {
  DWORD id;
  DWORD parent;
};

std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> found;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    found.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
  }
  CloseHandle(snapshot);
  return found;
}

// A process's command line (ProcessCommandLineInformation, Windows 8.1 and later); empty when
// it cannot be read.
std::wstring commandLineOf(DWORD process) {
  struct UnicodeText {
    USHORT length;
    USHORT maximumLength;
    PWSTR buffer;
  };
  using Query = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  const auto query = core::win::systemFunction<Query>(L"ntdll.dll", "NtQueryInformationProcess");
  const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (query == nullptr || handle == nullptr) {
    if (handle != nullptr) CloseHandle(handle);
    return std::wstring();
  }
  constexpr int kCommandLineInformation = 60;
  std::vector<unsigned char> buffer(64 * 1024);
  ULONG size = 0;
  std::wstring text;
  if (query(handle, kCommandLineInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
            &size) == 0) {
    const auto* line = reinterpret_cast<const UnicodeText*>(buffer.data());
    if (line->buffer != nullptr) text.assign(line->buffer, line->length / sizeof(wchar_t));
  }
  CloseHandle(handle);
  return text;
}

// The runtime's browser processes are the children of this process whose own children include
// renderers ("--type=renderer" on their command line).
struct RuntimeProcesses {
  std::vector<DWORD> browsers;
  std::vector<DWORD> renderers;
};

RuntimeProcesses runtimeProcesses() {
  RuntimeProcesses found;
  const std::vector<ProcessEntry> all = processes();
  for (const ProcessEntry& child : all) {
    if (child.parent != GetCurrentProcessId()) continue;
    bool browser = false;
    for (const ProcessEntry& grandchild : all) {
      if (grandchild.parent != child.id) continue;
      if (commandLineOf(grandchild.id).find(L"--type=renderer") != std::wstring::npos) {
        found.renderers.push_back(grandchild.id);
        browser = true;
      }
    }
    if (browser) found.browsers.push_back(child.id);
  }
  return found;
}

int endProcesses(const std::vector<DWORD>& ids) {
  int ended = 0;
  for (const DWORD id : ids) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (process == nullptr) continue;
    if (TerminateProcess(process, 1)) ++ended;
    CloseHandle(process);
  }
  return ended;
}

// ---- Two views on two threads ----

// What the pages reported through their bound function, from both view threads.
class Calls {
 public:
  void add(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(text));
  }
  size_t count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& call : calls_) n += call == text ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A view on a thread of its own, as a session window runs, until its window is closed.
class ViewThread {
 public:
  ViewThread(const std::string& dataFolder, const std::string& address, Calls& calls) {
    thread_ = std::thread([this, dataFolder, address, &calls] {
      const browserview::WindowThreadScope windowThread;
      browserview::ViewOptions options;
      options.dataFolder = dataFolder;
      options.title = "wincheck " + address;
      options.width = 600;
      options.height = 400;
      std::shared_ptr<browserview::BrowserView> view = browserview::createBrowserView(options);
      if (view) {
        browserview::bind(view, "wincheckResult", [&calls](const std::string& text) {
          calls.add(text);
          return text;
        });
        view->addStartupScript("window.veskApp = { version: \"wincheck\" };");
        view->navigate(address);
        window_ = reinterpret_cast<HWND>(view->nativeWindow());
      }
      made_ = true;
      if (view) view->run();
    });
    while (!made_) Sleep(10);
  }
  ~ViewThread() {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  ViewThread(const ViewThread&) = delete;
  ViewThread& operator=(const ViewThread&) = delete;
  bool made() const { return window_ != nullptr; }

 private:
  std::atomic<bool> made_{false};
  std::atomic<HWND> window_{nullptr};
  std::thread thread_;
};

bool waitFor(const std::function<bool()>& done, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Sleep(50);
  }
  return true;
}

}  // namespace

CheckResult checkDpiAwareness(bool underWine) {
  const char* const name = "DPI-Bewusstsein";
  // Wine 8 answers per-monitor (V1) for every process, with the manifest or without it: there
  // the answer says nothing.
  if (underWine) return {name, State::skip, "Wine meldet jeden Prozess als Per-Monitor V1"};
  const DPI_AWARENESS_CONTEXT context = GetThreadDpiAwarenessContext();
  if (AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    return {name, State::pass, "Per-Monitor V2 (aus dem Manifest)"};
  }
  const char* const what[] = {"nicht DPI-bewusst", "System-DPI", "Per-Monitor V1"};
  const int index = static_cast<int>(GetAwarenessFromDpiAwarenessContext(context));
  return {
      name, State::fail,
      std::string(index >= 0 && index < 3 ? what[index] : "unbekannt") + " statt Per-Monitor V2"};
}

std::vector<CheckResult> checkRecovery(const std::string& dataFolder, const std::string& logPath,
                                       bool underWine) {
  const char* const twoViews = "Zwei Ansichten auf zwei Threads, ein Datenordner";
  const char* const renderers = "Seitenprozesse beendet: beide Seiten zurück";
  const char* const browser = "Browser-Prozess beendet: beide Seiten zurück";
  (void)logPath;
  if (underWine) {
    const char* const why = "braucht die echte Browser-Laufzeit";
    return {
        {twoViews, State::skip, why}, {renderers, State::skip, why}, {browser, State::skip, why}};
  }
  LoopbackPages pages(std::map<std::string, std::string>{{"/eins", kPage}, {"/zwei", kPage}});
  if (!pages.running()) {
    const std::string why = "keine Testseiten über 127.0.0.1: " +
                            core::win::errorText(static_cast<DWORD>(WSAGetLastError()));
    return {
        {twoViews, State::fail, why}, {renderers, State::skip, why}, {browser, State::skip, why}};
  }
  std::vector<CheckResult> results;
  Calls calls;
  const std::string first = "/eins:wincheck";
  const std::string second = "/zwei:wincheck";
  {
    ViewThread one(dataFolder, pages.address("/eins"), calls);
    ViewThread two(dataFolder, pages.address("/zwei"), calls);
    const bool loaded =
        one.made() && two.made() &&
        waitFor([&] { return calls.count(first) >= 1 && calls.count(second) >= 1; }, 30000);
    results.push_back({twoViews, loaded ? State::pass : State::fail,
                       loaded ? "beide Seiten riefen ihre Funktion auf"
                              : (!one.made() || !two.made() ? "Ansicht nicht erstellt"
                                                            : "keine Aufrufe der Seiten")});
    if (!loaded) {
      results.push_back({renderers, State::skip, "die Ansichten fehlen"});
      results.push_back({browser, State::skip, "die Ansichten fehlen"});
      return results;
    }
    // Each step: end processes, then each page must call again from its own address.
    const auto step = [&](const char* name, bool browserProcess) {
      const RuntimeProcesses found = runtimeProcesses();
      const std::vector<DWORD>& targets = browserProcess ? found.browsers : found.renderers;
      const size_t before1 = calls.count(first);
      const size_t before2 = calls.count(second);
      const int ended = endProcesses(targets);
      if (ended == 0) {
        results.push_back({name, State::fail, "keine Prozesse der Laufzeit gefunden"});
        return;
      }
      const bool back = waitFor(
          [&] { return calls.count(first) > before1 && calls.count(second) > before2; }, 45000);
      results.push_back({name, back ? State::pass : State::fail,
                         std::to_string(ended) + " Prozess(e) beendet; " +
                             (back ? "beide Seiten an ihrer Adresse mit ihren Funktionen"
                                   : "nicht beide Seiten zurück")});
    };
    step(renderers, false);
    // A page that died again within the reload pause shows the message instead: wait it out.
    Sleep(11000);
    step(browser, true);
  }
  return results;
}

int endRuntimeHelpers(const std::wstring& typeFlag) {
  std::vector<DWORD> helpers;
  const std::vector<ProcessEntry> all = processes();
  for (const DWORD browser : runtimeProcesses().browsers) {
    for (const ProcessEntry& child : all) {
      if (child.parent == browser && commandLineOf(child.id).find(typeFlag) != std::wstring::npos) {
        helpers.push_back(child.id);
      }
    }
  }
  return endProcesses(helpers);
}

}  // namespace wincheck
