/*
 * Keeps what is done to the view in lists behind one mutex and lets a test play both the page and
 * the window's thread. Posted tasks and bound functions are only stored until the test runs them
 * through runPosted() and call(). Hooks, tasks and bound functions run with the mutex released,
 * because they may call back into the view and a std::mutex must not be locked twice by one
 * thread.
 */
#include "fake_view.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace testsupport {

void FakeView::record(std::string_view operation, std::string_view argument, bool withArgument) {
  std::string entry(operation);
  if (withArgument) entry.append(" ").append(argument);
  {
    // Both lists grow under one lock, so an index means the same call in each. The flag tells an
    // empty argument from none: navigate("") is listed as "navigate " and run() as "run".
    std::lock_guard lock(mutex_);
    calls_.emplace_back(std::string(operation), std::string(argument));
    hasArgument_.push_back(withArgument);
  }
  if (onCall) onCall(entry);
}

void FakeView::addStartupScript(std::string script) { record("addStartupScript", script); }

void FakeView::bind(std::string name, browserview::BoundFunction fn) {
  // record() has released the mutex when it returns, so it can be locked again here. Binding a
  // name a second time replaces its function.
  record("bind", name);
  std::lock_guard lock(mutex_);
  functions_[name] = std::move(fn);
}

void FakeView::navigate(std::string url) {
  record("navigate", url);
  if (onNavigate) onNavigate();
}

void FakeView::run() {
  record("run", "", false);
  if (onRun) onRun();
}

void FakeView::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void FakeView::eval(std::string script) { record("eval", script); }

void FakeView::setTitle(std::string title) { record("setTitle", title); }

void FakeView::restrictCallsToOrigin(std::string origin) {
  record("restrictCallsToOrigin", origin);
}

std::shared_ptr<browserview::BrowserView> FakeView::trustedDocument() {
  std::lock_guard lock(mutex_);
  return trustedDocument_;
}

void FakeView::setTrustedDocument(std::shared_ptr<browserview::BrowserView> document) {
  std::lock_guard lock(mutex_);
  trustedDocument_ = std::move(document);
}

std::vector<std::string> FakeView::calls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    entries.push_back(hasArgument_[i] ? calls_[i].first + " " + calls_[i].second : calls_[i].first);
  }
  return entries;
}

std::vector<std::string> FakeView::argumentsOf(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> arguments;
  for (const auto& [op, argument] : calls_) {
    if (op == operation) arguments.push_back(argument);
  }
  return arguments;
}

std::size_t FakeView::runPosted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      // Holds the lock just to take one task out. A task may therefore post another, which this
      // same loop runs after those already waiting.
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
    ++ran;
  }
}

std::size_t FakeView::postedCount() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

core::Result<std::string> FakeView::call(const std::string& name, std::string_view argumentsJson) {
  core::Result<core::JsonValue> args = core::parseJsonDocument(argumentsJson);
  if (!args || args->kind != core::JsonValue::Kind::array) {
    ADD_FAILURE() << "not a JSON array: " << argumentsJson;
    return core::Error("not a JSON array");
  }
  browserview::BoundFunction fn;
  {
    std::lock_guard lock(mutex_);
    const auto found = functions_.find(name);
    // Copied, so the function stays alive while it runs even if it binds its own name anew.
    if (found != functions_.end()) fn = found->second;
  }
  if (!fn) {
    ADD_FAILURE() << "no function bound as " << name;
    return core::Error("not bound: " + name);
  }
  return fn(std::move(args->items));
}

}  // namespace testsupport
