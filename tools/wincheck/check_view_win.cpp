/*
 * Helpers the browser checks run on: a view with its own data folder, the texts its page reports,
 * the program's log read back, and a message loop on the calling thread. A check opens a view,
 * binds a PageReports to it, pumps messages while it waits for reports or log lines, and closes
 * the view last.
 */
#include "check_view_win.h"

#include <algorithm>

#include "browserview/binding.h"
#include "core/file.h"
#include "core/win32_win.h"

namespace wincheck {

std::string besideWincheck(const std::string& name) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring file(path, length);
  return core::win::fromWide(file.substr(0, file.find_last_of(L'\\'))) + "\\" + name;
}

std::shared_ptr<browserview::BrowserView> openCheckView(const std::string& dataFolderName,
                                                        const std::string& title, bool hidden) {
  browserview::ViewOptions options;
  options.dataFolder = besideWincheck(dataFolderName);
  options.autoFocus = true;
  options.title = title;
  options.width = 600;
  options.height = 400;
  options.centered = true;
  options.shownByNavigate = hidden;
  return browserview::createBrowserView(options);
}

void closeView(const std::shared_ptr<browserview::BrowserView>& view) {
  const HWND window = reinterpret_cast<HWND>(view->nativeWindow());
  // Queued before run() starts, so the loop finds the close request waiting and can end.
  view->post([window] { PostMessageW(window, WM_CLOSE, 0, 0); });
  view->run();
}

void PageReports::bindTo(const std::shared_ptr<browserview::BrowserView>& view,
                         const std::string& name) {
  // The bound function keeps a bare `this`, so the PageReports must outlive every call the page
  // can still make.
  browserview::bind(view, name, [this](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
    return text;
  });
}

std::vector<std::string> PageReports::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

bool PageReports::has(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
}

std::vector<std::string> logLines(const std::string& logPath, const std::string& marker) {
  const core::Result<std::string> read = core::readWholeFile(logPath);
  // An unreadable log counts as empty, giving no lines.
  const std::string log = read ? *read : std::string();
  std::vector<std::string> lines;
  // Searching on from at + 1 means a line holding the marker twice yields two entries, the second
  // starting at the second marker.
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    std::string line = log.substr(at, log.find('\n', at) - at);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void pump(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  MSG message;
  while (std::chrono::steady_clock::now() < end) {
    // Wakes for a message or after 20 ms, so the deadline is noticed even when the queue stays
    // empty.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

}  // namespace wincheck
