#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "browserview/browser_view.h"
#include "core/error.h"

namespace testsupport {

// A browser view that records what is done to it, as strict as a real one where the code under
// test could tell the difference: posted tasks never run inside post() but later, in order, on
// the thread that runs them (here: when the test calls runPosted); post() may come from any
// thread. Its window is the one it is given, the same for its whole life.
class FakeView : public browserview::BrowserView {
 public:
  explicit FakeView(browserview::NativeWindow window = 1) : window_(window) {}

  void addStartupScript(std::string script) override;
  void bind(std::string name, browserview::BoundFunction fn) override;
  void navigate(std::string url) override;
  void run() override;
  void post(std::function<void()> task) override;
  void eval(std::string script) override;
  void setTitle(std::string title) override;
  browserview::NativeWindow nativeWindow() const override { return window_; }
  void restrictCallsToOrigin(std::string origin) override;
  std::shared_ptr<browserview::BrowserView> trustedDocument() override;

  // Every operation but post, in order: "<operation>" or "<operation> <argument>", e.g.
  // "navigate https://srv/konsole", "bind veskSetTitle", "run".
  std::vector<std::string> calls() const;
  // The arguments of one operation's calls, in order: argumentsOf("eval") are the scripts.
  std::vector<std::string> argumentsOf(std::string_view operation) const;

  // Runs the posted tasks, and those they post, as the window's thread would; returns how many.
  std::size_t runPosted();
  std::size_t postedCount() const;

  // Calls a bound function the way a page does, with the arguments as a JSON array. A name that
  // is not bound fails the test and answers an error.
  core::Result<std::string> call(const std::string& name, std::string_view argumentsJson);

  // Run on the calling thread from inside navigate() and run(), after the call is recorded.
  std::function<void()> onNavigate, onRun;
  // What trustedDocument() answers (null unless a test sets it).
  void setTrustedDocument(std::shared_ptr<browserview::BrowserView> document);
  // Hears every recorded call, e.g. to put it into a log of the test's own.
  std::function<void(const std::string&)> onCall;

 private:
  void record(std::string_view operation, std::string_view argument, bool withArgument = true);

  const browserview::NativeWindow window_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;  // operation, argument
  std::vector<bool> hasArgument_;
  std::map<std::string, browserview::BoundFunction> functions_;
  std::deque<std::function<void()>> posted_;
  std::shared_ptr<browserview::BrowserView> trustedDocument_;
};

}  // namespace testsupport
