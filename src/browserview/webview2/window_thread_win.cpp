#include "browserview/browser_view.h"
#include "core/win32_win.h"

namespace browserview {
namespace {

// A window's thread is a single-threaded COM apartment: the browser runtime calls back on it.
// True when this call entered it (S_OK, or S_FALSE for an apartment the thread was already in,
// which also wants its CoUninitialize).
bool enterApartment() {
  using CoInitializeEx = HRESULT(WINAPI*)(LPVOID, DWORD);
  const auto init = core::win::systemFunction<CoInitializeEx>(L"ole32.dll", "CoInitializeEx");
  if (init == nullptr) return false;
  constexpr DWORD kApartmentThreaded = 2;  // COINIT_APARTMENTTHREADED
  return SUCCEEDED(init(nullptr, kApartmentThreaded));
}

}  // namespace

void prepareWindowThread() { (void)enterApartment(); }

WindowThreadScope::WindowThreadScope() : entered_(enterApartment()) {}

WindowThreadScope::~WindowThreadScope() {
  if (!entered_) return;
  using CoUninitialize = void(WINAPI*)();
  if (const auto leave =
          core::win::systemFunction<CoUninitialize>(L"ole32.dll", "CoUninitialize")) {
    leave();
  }
}

}  // namespace browserview
