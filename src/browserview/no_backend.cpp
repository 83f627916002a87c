#include "browserview/browser_view.h"

namespace browserview {

// No browser engine is wired into this build yet, so no view can be made.
std::shared_ptr<BrowserView> createBrowserView(const ViewOptions&) { return nullptr; }

}  // namespace browserview
