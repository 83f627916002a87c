// Windows: a window's thread is a single-threaded COM apartment (prepareWindowThread and
// WindowThreadScope of browser_view.h).

#include "browserview/browser_view.h"
#include "core/win32_win.h"
// After windows.h:
#include <objbase.h>

namespace browserview {
namespace {

// A window's thread is a single-threaded COM apartment: the browser runtime calls back on it.
// True when this call entered it (S_OK, or S_FALSE for an apartment the thread was already in,
// which also wants its CoUninitialize).
bool enterApartment() { return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }

}  // namespace

void prepareWindowThread() { (void)enterApartment(); }

WindowThreadScope::WindowThreadScope() : entered_(enterApartment()) {}

WindowThreadScope::~WindowThreadScope() {
  if (entered_) CoUninitialize();
}

}  // namespace browserview
