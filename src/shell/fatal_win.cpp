// Windows: the error box of shell/fatal.h (MessageBoxW) and the text for a missing runtime.

#include "core/win32_win.h"
#include "shell/fatal.h"
#include "shell/startup.h"

namespace shell {

void fatal(const std::string& message) {
  // Windows ends a text at its first NUL anyway.
  const core::Result<std::wstring> text = core::win::toWide(message.substr(0, message.find('\0')));
  const core::Result<std::wstring> caption = core::win::toWide(kMainWindowTitle);
  if (text && caption) MessageBoxW(nullptr, text->c_str(), caption->c_str(), MB_ICONERROR | MB_OK);
  ExitProcess(1);
}

std::string browserMissingMessage() {
  return "Microsoft Edge WebView2 ist nicht installiert.\n\nBitte installieren:\n"
         "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
}

}  // namespace shell
