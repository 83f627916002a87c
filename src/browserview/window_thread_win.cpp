#include "browserview/browser_view.h"
#include "core/win32_win.h"

namespace browserview {

// A window's thread is a single-threaded COM apartment: the browser runtime calls back on it.
void prepareWindowThread() {
  using CoInitializeEx = HRESULT(WINAPI*)(LPVOID, DWORD);
  if (const auto init = core::win::systemFunction<CoInitializeEx>(L"ole32.dll", "CoInitializeEx")) {
    constexpr DWORD kApartmentThreaded = 2;  // COINIT_APARTMENTTHREADED
    init(nullptr, kApartmentThreaded);
  }
}

}  // namespace browserview
