#include "browserview/document_view.h"

#include <utility>

#include "browserview/rpc.h"

namespace browserview {

DocumentView::DocumentView(std::weak_ptr<BrowserView> view, NativeWindow window,
                           std::function<void(std::string script)> evalInDocument)
    : view_(std::move(view)), window_(window), evalInDocument_(std::move(evalInDocument)) {}

void DocumentView::addStartupScript(std::string script) {
  if (const auto view = view_.lock()) view->addStartupScript(std::move(script));
}

void DocumentView::bind(std::string name, BoundFunction fn) {
  if (const auto view = view_.lock()) view->bind(std::move(name), std::move(fn));
}

void DocumentView::navigate(std::string url) {
  if (const auto view = view_.lock()) view->navigate(std::move(url));
}

void DocumentView::run() {
  if (const auto view = view_.lock()) view->run();
}

// The task keeps this object: a caller may post a task that uses it by a plain pointer (as
// the key rules do) and let go of its own reference at once.
void DocumentView::post(std::function<void()> task) {
  if (const auto view = view_.lock()) {
    view->post([self = shared_from_this(), task = std::move(task)] { task(); });
  }
}

void DocumentView::eval(std::string script) { evalInDocument_(std::move(script)); }

void DocumentView::setTitle(std::string title) {
  if (const auto view = view_.lock()) view->setTitle(std::move(title));
}

void DocumentView::restrictCallsToOrigin(std::string origin) {
  if (const auto view = view_.lock()) view->restrictCallsToOrigin(std::move(origin));
}

std::shared_ptr<BrowserView> DocumentView::trustedDocument() {
  const auto view = view_.lock();
  return view ? view->trustedDocument() : nullptr;
}

void DocumentTrust::restrictToOrigin(std::string origin) {
  std::lock_guard lock(mutex_);
  allowedOrigin_ = std::move(origin);
}

std::optional<std::string> DocumentTrust::allowedOrigin() const {
  std::lock_guard lock(mutex_);
  return allowedOrigin_;
}

std::uint64_t DocumentTrust::documentStarted() {
  std::shared_ptr<DocumentView> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  dropped = std::move(trusted_);
  trusted_.reset();
  return ++shown_;
}

bool DocumentTrust::originReported(std::uint64_t number, std::string_view origin,
                                   const std::function<std::shared_ptr<DocumentView>()>& makeView) {
  {
    std::lock_guard lock(mutex_);
    if (number != shown_ || trusted_) return false;
    // "null" (an opaque origin: a sandboxed document, a data: address) has no originOf form
    // and so is never the allowed origin.
    const std::optional<std::string> reported = rpc::originOf(origin);
    if (!reported) return false;
    if (allowedOrigin_ && *reported != *allowedOrigin_) return false;
  }
  std::shared_ptr<DocumentView> view = makeView();
  if (!view) return false;
  std::lock_guard lock(mutex_);
  if (number != shown_ || trusted_) return false;  // replaced meanwhile
  trusted_ = std::move(view);
  return true;
}

bool DocumentTrust::documentEnded() {
  std::shared_ptr<DocumentView> dropped;
  std::lock_guard lock(mutex_);
  ++shown_;
  dropped = std::move(trusted_);
  trusted_.reset();
  return dropped != nullptr;
}

bool DocumentTrust::isShown(std::uint64_t number) const {
  std::lock_guard lock(mutex_);
  return number == shown_;
}

std::shared_ptr<BrowserView> DocumentTrust::current() const {
  std::lock_guard lock(mutex_);
  return trusted_;
}

}  // namespace browserview
