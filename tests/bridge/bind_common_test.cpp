/*
 * Exercises the functions a page gets from the bridge and the script announcing the version, with
 * a recording view in the browser's place. A test binds the functions through bindCommon, then
 * plays the page by calling one by name with a JSON array of arguments. Work the bridge posts
 * waits in a list until the test runs it, so the state before and after can be compared.
 */
#include "bridge/bind_common.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/json.h"

namespace {

// Records what the bridge does to a view; posted tasks run when the test says so.
class RecordingView : public browserview::BrowserView {
 public:
  void addStartupScript(std::string script) override { scripts.push_back(std::move(script)); }
  void bind(std::string name, browserview::BoundFunction fn) override {
    // The map below sorts by name, so the binding order is kept apart; the name is copied because
    // it still serves as the key.
    order.push_back(name);
    functions[name] = std::move(fn);
  }
  void navigate(std::string) override {}
  void run() override {}
  void post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  void eval(std::string) override {}
  void setTitle(std::string t) override { title = std::move(t); }
  browserview::NativeWindow nativeWindow() const override { return 1; }
  void restrictCallsToOrigin(std::string origin) override { allowedOrigin = std::move(origin); }
  std::string allowedOrigin;

  // at() throws for a name that was never bound, so a missing binding fails the test.
  core::Result<std::string> call(const std::string& name, const std::string& argumentsJson) {
    core::Result<core::JsonValue> args = core::parseJsonDocument(argumentsJson);
    EXPECT_TRUE(args.ok()) << argumentsJson;
    return functions.at(name)(args->items);
  }
  // Clearing afterwards keeps a second call from running earlier tasks again. A task must not post
  // another: growing the vector would invalidate the loop's iterators.
  void runPosted() {
    for (auto& task : posted) task();
    posted.clear();
  }

  std::vector<std::string> scripts, order;
  std::map<std::string, browserview::BoundFunction> functions;
  std::vector<std::function<void()>> posted;
  std::string title = "unchanged";
};

TEST(BindCommon, VersionScriptQuotesTheVersion) {
  EXPECT_EQ(bridge::versionScript("dev"), R"(window.veskApp = { version: "dev" };)");
  // Quotes and the backslash gain a backslash, and the line break becomes backslash and n; the
  // closing tag passes unchanged.
  EXPECT_EQ(bridge::versionScript("1.2 \"beta\"\\</script>\n"),
            R"(window.veskApp = { version: "1.2 \"beta\"\\</script>\n" };)");
}

TEST(BindCommon, AddsTheVersionScriptAndThePageFunctionsInOrder) {
  auto view = std::make_shared<RecordingView>();
  bridge::bindCommon(view, "https://srv", "3.1");
  EXPECT_EQ(view->scripts, std::vector<std::string>{R"(window.veskApp = { version: "3.1" };)"});
  EXPECT_EQ(view->order,
            (std::vector<std::string>{"veskSetTitle", "veskSaveChunk", "veskSaveDone"}));
}

TEST(BindCommon, SetTitleChangesTheTitleThroughThePostedQueue) {
  auto view = std::make_shared<RecordingView>();
  bridge::bindCommon(view, "https://srv", "dev");
  core::Result<std::string> result = view->call("veskSetTitle", R"(["Sitzung 7"])");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, "null");
  EXPECT_EQ(view->title, "unchanged");  // not before the queued task runs
  view->runPosted();
  EXPECT_EQ(view->title, "Sitzung 7");
  // null is accepted and stands for an empty title.
  ASSERT_TRUE(view->call("veskSetTitle", "[null]").ok());
  view->runPosted();
  EXPECT_EQ(view->title, "");
}

TEST(BindCommon, TransferFunctionsCheckTheirArgumentsBeforeStaging) {
  auto view = std::make_shared<RecordingView>();
  bridge::bindCommon(view, "https://srv", "dev");
  const core::Result<std::string> tooFew =
      view->call("veskSaveChunk", R"(["id", "a.txt", "QQ=="])");
  ASSERT_FALSE(tooFew.ok());
  EXPECT_EQ(tooFew.error().message(), "function arguments mismatch");
  // The fourth argument must be a JSON boolean; the text "true" is not converted.
  const core::Result<std::string> stringAsDir =
      view->call("veskSaveChunk", R"(["id", "a.txt", "QQ==", "true"])");
  EXPECT_FALSE(stringAsDir.ok());
  const core::Result<std::string> badName =
      view->call("veskSaveChunk", R"(["id", "../a.txt", "QQ==", false])");
  ASSERT_FALSE(badName.ok());
  EXPECT_EQ(badName.error().message(), R"(ungültiger Dateiname "../a.txt")");
}

}  // namespace
