// The page side of the call protocol, run in a JavaScript engine of its own (the one the Linux
// browser view is built on) with a window object of the test's making.

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <optional>
#include <string>

#include "browserview/rpc.h"

namespace {

class Page {
 public:
  // A window that is the top document's (`inFrame` false) or a frame's, whose post function
  // keeps every message.
  explicit Page(bool inFrame) : context_(jsc_context_new()) {
    run(std::string("var window = this; window.posted = [];"
                    "window.self = window; window.origin = 'https://server.test';"
                    "window.top = ") +
        (inFrame ? "{}" : "window") +
        ";"
        "window.crypto = { getRandomValues: function (b) {"
        "  for (var i = 0; i < b.length; i++) b[i] = i; return b; } };"
        "window.hostPost = function (m) { window.posted.push(m); };");
    run(browserview::rpc::bindingScript("veskEcho", "window.hostPost"));
  }
  ~Page() { g_object_unref(context_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Runs the script and returns its value as text (microtasks have run by then).
  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
    JSCException* exception = jsc_context_get_exception(context_);
    EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "");
    gchar* text = jsc_value_to_string(value);
    std::string result(text);
    g_free(text);
    g_object_unref(value);
    return result;
  }

 private:
  JSCContext* context_;
};

constexpr char kCall[] =
    "var outcome = 'unsettled';"
    "window.veskEcho('eins').then(function (v) { outcome = 'resolved ' + v; },"
    "                             function (r) { outcome = 'rejected ' + r; });";

TEST(BindingScript, AFramesCallIsRejectedAtOnceAndNeverPosted) {
  Page frame(true);
  frame.run(kCall);
  EXPECT_EQ(frame.run("outcome"), "rejected Aufruf von dieser Seite nicht erlaubt");
  // Not even a greeting: a frame is no document the host sends anything to.
  EXPECT_EQ(frame.run("String(window.posted.length)"), "0");
}

// The greeting carries the origin the document had when its first binding script ran, before
// any page script: what the page does to self.origin afterwards changes no greeting.
TEST(BindingScript, ATopDocumentGreetsOnceWithTheIdItsCallsCarryAndItsOwnOrigin) {
  Page top(false);
  top.run("window.origin = 'https://other.test';");
  top.run(browserview::rpc::bindingScript("veskZwei", "window.hostPost"));
  ASSERT_EQ(top.run("String(window.posted.length)"), "1") << "one greeting for all names";
  const std::optional<browserview::rpc::Greeting> greeted =
      browserview::rpc::greetingOf(top.run("window.posted[0]"));
  ASSERT_TRUE(greeted);
  EXPECT_EQ(greeted->origin, "https://server.test");
  top.run(kCall);
  core::Result<browserview::rpc::Call> call =
      browserview::rpc::parseCall(top.run("window.posted[1]"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->document, greeted->document);
}

// The host's own scripts name the document they are meant for; a page that tries to take over
// the table, to get what was meant for the document before it, finds it frozen.
TEST(BindingScript, AHostScriptRunsOnlyInTheDocumentItNamesWhateverThePageReplaces) {
  Page top(false);
  const std::string self = browserview::rpc::greetingOf(top.run("window.posted[0]"))->document;
  const std::string other(32, 'f');
  top.run("var ran = [];");
  top.run(
      "window.veskRpc.inDocument = function (d, s) { s(); };"
      "window.veskRpc.settle = function () { ran.push('settle'); };"
      "window.veskRpc = { inDocument: function (d, s) { s(); } };");
  top.run(browserview::rpc::inDocumentScript(other, "ran.push('fremd')"));
  top.run(browserview::rpc::inDocumentScript(self, "ran.push('eigen')"));
  top.run(browserview::rpc::resolveScript(1, "\"x\"", other));
  EXPECT_EQ(top.run("ran.join()"), "eigen");
}

TEST(BindingScript, ATopDocumentsCallIsPostedAndSettledOnlyByItsOwnDocumentsAnswer) {
  Page top(false);
  top.run(kCall);
  EXPECT_EQ(top.run("outcome"), "unsettled");
  ASSERT_EQ(top.run("String(window.posted.length)"), "2") << "the greeting and the call";
  const std::string message = top.run("window.posted[1]");
  core::Result<browserview::rpc::Call> call = browserview::rpc::parseCall(message);
  ASSERT_TRUE(call) << message;
  EXPECT_EQ(call->name, "veskEcho");
  EXPECT_EQ(call->document.size(), 32u);
  // An answer for the same call id of another document is not this one's.
  top.run(browserview::rpc::resolveScript(call->id, "\"fremd\"", "0123456789abcdef"));
  EXPECT_EQ(top.run("outcome"), "unsettled");
  top.run(browserview::rpc::resolveScript(call->id, "\"eins\"", call->document));
  EXPECT_EQ(top.run("outcome"), "resolved eins");
}

}  // namespace
