#pragma once
// The browser view: one window showing pages, with start-up scripts and functions a page may
// call. Portable interface; its hosts are webview2/webview2_view_win.h (Windows, WebView2) and
// webkitgtk/webkitgtk_view_linux.h (Linux, WebKitGTK); the call protocol is rpc.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace browserview {

// The top-level window's handle (an HWND on Windows); stays the same for the view's whole life.
using NativeWindow = std::uintptr_t;

// A page-callable function as the host sees it: the call's arguments as decoded JSON values in,
// the result's JSON text (empty: null) or an Error, which rejects the page's promise, out.
// browserview/binding.h makes one from a typed C++ function. The arguments are the function's
// own, so a chunk's megabytes of text are moved into it rather than copied.
using BoundFunction = std::function<core::Result<std::string>(std::vector<core::JsonValue> args)>;

struct ViewOptions {
  NativeWindow parent = 0;  // 0: the view makes its own top-level window
  bool debug = false;       // context menus and developer tools
  std::string dataFolder;   // views sharing it share cookies and storage
  bool autoFocus = true;    // each activation moves keyboard focus into the browser
  std::string title;
  unsigned width = 0, height = 0;  // outer size, frame included
  int iconId = 0;
  bool centered = false;
  bool shownByNavigate = false;  // hidden until the first navigate (run() does not show it)
};

// One top-level window filled by one browser view. It belongs to the thread that created it:
// bound functions and posted tasks run there, one at a time, in order. Every operation but
// post() and nativeWindow() is called on that thread only (checked, see owner_thread.h); the
// view may be dropped on any thread.
class BrowserView {
 public:
  virtual ~BrowserView() = default;
  virtual void addStartupScript(std::string script) = 0;
  virtual void bind(std::string name, BoundFunction fn) = 0;
  virtual void navigate(std::string url) = 0;
  virtual void run() = 0;                             // returns once the window is closed
  virtual void post(std::function<void()> task) = 0;  // any thread; never waits
  virtual void eval(std::string script) = 0;
  virtual void setTitle(std::string title) = 0;   // see windowTitle() in title.h
  virtual NativeWindow nativeWindow() const = 0;  // any thread
  // From now on only the top document of this origin (rpc::originOf form) may call the bound
  // functions; a call of any other document is refused without running the function. Until
  // this is called every top document may call them.
  virtual void restrictCallsToOrigin(std::string origin) = 0;
  // The view as its current top document sees it (see document_view.h), while the engine says
  // that document is of the origin given to restrictCallsToOrigin; null otherwise: another
  // origin, an opaque one (a sandboxed document), a frame's, or a document whose origin the
  // engine has not told yet. Any thread; never waits for the view's thread.
  virtual std::shared_ptr<BrowserView> trustedDocument() = 0;
};

// Null when the browser runtime cannot be used.
std::shared_ptr<BrowserView> createBrowserView(const ViewOptions& options);

// Makes the calling thread fit to own windows; called once, first thing, on a thread that will
// create a view. Its failure is not reported: creating the view then decides what happens.
void prepareWindowThread();

// prepareWindowThread for a thread that ends while the process goes on (a session window's):
// what it entered is left again when the scope ends, after the thread's views have gone (on
// Windows the COM apartment, when entering it succeeded).
class WindowThreadScope {
 public:
  WindowThreadScope();
  ~WindowThreadScope();
  WindowThreadScope(const WindowThreadScope&) = delete;
  WindowThreadScope& operator=(const WindowThreadScope&) = delete;

 private:
  bool entered_ = false;
};

// The top-level window in front, as a key to compare with nativeWindow(); 0 when there is none
// or the window system does not say. Any thread; never waits for a window's thread.
NativeWindow foregroundWindow();

}  // namespace browserview
