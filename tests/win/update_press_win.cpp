// Presses the progress window of another process the way a technician would:
//   update_press button|close
// Waits up to 20 s for a visible top-level window titled "Vesk Viruve Techniker", prints
// "shown", then clicks its button "Überspringen" (BM_CLICK) or closes it (WM_CLOSE) and prints
// "pressed". Exit code 1 when no window showed.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const std::wstring action = argv[1];
  HWND window = nullptr;
  for (int i = 0; i < 200 && window == nullptr; ++i) {
    HWND found = FindWindowW(nullptr, L"Vesk Viruve Techniker");
    if (found != nullptr && IsWindowVisible(found)) {
      window = found;
    } else {
      Sleep(100);
    }
  }
  if (window == nullptr) {
    std::printf("no window\n");
    return 1;
  }
  std::printf("shown\n");
  std::fflush(stdout);
  Sleep(1000);
  if (action == L"close") {
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else {
    HWND button = FindWindowExW(window, nullptr, L"Button", L"\u00dcberspringen");
    if (button == nullptr) {
      std::printf("no button\n");
      return 1;
    }
    SendMessageW(button, BM_CLICK, 0, 0);
  }
  std::printf("pressed\n");
  return 0;
}
