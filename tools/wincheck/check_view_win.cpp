#include "check_view_win.h"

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

void pump(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  MSG message;
  while (std::chrono::steady_clock::now() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

}  // namespace wincheck
