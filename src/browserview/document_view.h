#pragma once
// Which top document of a view the host trusts, and the view as one such document sees it.
//
// Page calls are decided per message; keys and other scripts the host sends on its own need to
// know which document is shown now. The backend tells DocumentTrust when a new top document
// starts and, later, the origin the engine gives that document (never what a page script
// says). While the document shown is one of the allowed origin, current() hands out a
// DocumentView of it: a view whose scripts go into that document only. A new document drops
// the old DocumentView, so whoever holds it weakly (the key rules) finds it gone.
//
// The session window in front hands out its trusted document in bridge::foregroundSession
// (src/bridge/session_windows.cpp), which the key capture asks: src/keys/hook_win.cpp on
// Windows, src/keys/capture_linux.cpp on Linux.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "browserview/browser_view.h"

namespace browserview {

// The view, while one of its documents is shown. Posted tasks run on the view's thread as the
// view's own do; eval() runs the script only if that document is still the one shown, else
// drops it. Every other operation is the view's.
class DocumentView final : public BrowserView, public std::enable_shared_from_this<DocumentView> {
 public:
  // evalInDocument runs on the view's thread and must drop the script once the document is
  // no longer shown.
  DocumentView(std::weak_ptr<BrowserView> view, NativeWindow window,
               std::function<void(std::string script)> evalInDocument);

  void addStartupScript(std::string script) override;
  void bind(std::string name, BoundFunction fn) override;
  void navigate(std::string url) override;
  void run() override;
  void post(std::function<void()> task) override;
  void eval(std::string script) override;
  void setTitle(std::string title) override;
  NativeWindow nativeWindow() const override { return window_; }
  void restrictCallsToOrigin(std::string origin) override;
  std::shared_ptr<BrowserView> trustedDocument() override;

  // True when this is a document of `view`; compared by owner, so `view` is not locked.
  bool belongsTo(const std::weak_ptr<BrowserView>& view) const {
    return !view_.owner_before(view) && !view.owner_before(view_);
  }

 private:
  const std::weak_ptr<BrowserView> view_;
  const NativeWindow window_;
  const std::function<void(std::string)> evalInDocument_;
};

// The trust of one view's top document. Every member may be called from any thread.
class DocumentTrust {
 public:
  // Only documents of this origin (rpc::originOf form) are trusted from now on; until then
  // every document whose origin the engine reported is.
  void restrictToOrigin(std::string origin);
  // The origin restrictToOrigin set, or nullopt while none is.
  std::optional<std::string> allowedOrigin() const;

  // A new top document is shown: nothing is trusted until its origin is reported. Returns the
  // document's number, for originReported() and isShown().
  std::uint64_t documentStarted();

  // The engine's origin of document `number` ("null" for an opaque one). A report for a
  // document that is no longer shown changes nothing. makeView is asked for the document's
  // view when the origin is allowed. True when the trust changed.
  bool originReported(std::uint64_t number, std::string_view origin,
                      const std::function<std::shared_ptr<DocumentView>()>& makeView);

  // The document is gone without a successor the host knows of (the window closes, its
  // process ended): nothing is trusted. True when the trust changed.
  bool documentEnded();

  bool isShown(std::uint64_t number) const;

  // The trusted document's view, or null while the document shown is not trusted.
  std::shared_ptr<BrowserView> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> allowedOrigin_;
  std::uint64_t shown_ = 0;
  std::shared_ptr<DocumentView> trusted_;
};

}  // namespace browserview
