/*
 * Checks the message protocol between a page and the host functions bound for it. A Dispatcher
 * takes a JSON message and the caller's address, checks form, origin and, where required, the
 * greeting, runs the function from its table and returns a script that settles the page's promise.
 * Malformed messages get no answer, only a log line, and a document can cause at most one such
 * line until documentStarted() is called. The large table covers single messages against fresh
 * dispatchers; the tests after it cover state across messages, the generated scripts and the
 * comparison of origins.
 */
#include "browserview/rpc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "browserview/binding.h"

namespace {

using browserview::rpc::Dispatcher;
using browserview::rpc::rejectScript;
using browserview::rpc::resolveScript;

// What the page should get back: nothing, or its promise resolved / rejected with a text.
struct Answer {
  // Tells a message that gets no answer at all from one whose promise is settled either way.
  enum { none, resolved, rejected } kind;
  std::uint64_t id = 0;
  // The result as JSON when resolved, the plain error text when rejected.
  std::string text;
};
Answer none() { return {Answer::none, 0, ""}; }
Answer resolved(std::uint64_t id, std::string json) { return {Answer::resolved, id, json}; }
Answer rejected(std::uint64_t id, std::string text) { return {Answer::rejected, id, text}; }

// One message with everything it may cause: the answer, the calls that reached a function and the
// lines logged. All three are compared, so a refused message that ran its function anyway would
// fail.
struct Case {
  const char* what;
  std::string message;
  Answer answer;
  std::vector<std::string> calls;  // what the bound functions saw
  std::vector<std::string> log;
};

// gtest finds this by the type of the argument. Without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

// gtest makes a new fixture for each case, so each gets its own dispatcher and empty lists. The
// limit of one log line per document depends on that: with a shared dispatcher only the first
// malformed message would be logged.
class Protocol : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // Takes text and boolean parameters together and records the length of the data instead of the
    // data, so the case with several MiB can be compared by a short line. Returning no error
    // resolves the promise with null.
    add("veskSaveChunk",
        [this](std::string id, std::string name, std::string data, bool isDir) -> core::MaybeError {
          calls_.push_back("chunk " + id + "|" + name + "|" + std::to_string(data.size()) + "|" +
                           (isDir ? "dir" : "file"));
          if (name == "fail") return core::Error("open x: Zugriff verweigert");
          return std::nullopt;
        });
    // A function that returns either a value or an error: 3 becomes the JSON text 3, and an error
    // becomes the rejection.
    add("veskSaveDone", [this](const std::string& id) -> core::Result<int> {
      calls_.push_back("done " + id);
      if (id.empty()) return core::Error("keine Dateien empfangen");
      return 3;
    });
    add("veskSetTitle", [this](const std::string& title) { calls_.push_back("title " + title); });
    // The returned text contains what would break a string literal or a script block: a quote, a
    // backslash, a line break, U+2028 and a closing script tag.
    add("veskText", [this] {
      calls_.push_back("text");
      return std::string("a\"b\\c\n\u2028</script>");
    });
    // Returns the opposite of its argument, so a result that merely repeats the argument is
    // noticed.
    add("veskFlag", [this](bool on) {
      calls_.push_back(on ? "flag on" : "flag off");
      return !on;
    });
  }

  // makeBoundFunction() takes the number and types of the parameters from the function's own
  // signature; the cases with wrong counts and types check what it makes of them.
  template <class F>
  void add(std::string name, F fn) {
    dispatcher_.add(std::move(name), browserview::makeBoundFunction(std::move(fn)));
  }

  std::vector<std::string> calls_;
  std::vector<std::string> log_;
  // Declared after the lists: members are destroyed in reverse order, so the log the dispatcher
  // writes to outlives it.
  Dispatcher dispatcher_{[this](const std::string& line) { log_.push_back(line); }};
};

// The dispatcher is not restricted to an origin, so the empty caller address is accepted and the
// message alone decides the outcome.
TEST_P(Protocol, AnswersCallsAndRefusesMalformedMessages) {
  const Case& c = GetParam();
  const std::optional<std::string> script = dispatcher_.handle(c.message, "");
  switch (c.answer.kind) {
    case Answer::none:
      // An empty optional means that there is no script to evaluate, which is different from a
      // script that settles with null.
      EXPECT_EQ(script, std::nullopt);
      break;
    case Answer::resolved:
      EXPECT_EQ(script, resolveScript(c.answer.id, c.answer.text));
      break;
    case Answer::rejected:
      EXPECT_EQ(script, rejectScript(c.answer.id, c.answer.text));
      break;
  }
  // Compared for the refused messages as well: their list of calls is empty, which proves that the
  // function did not run.
  EXPECT_EQ(calls_, c.calls);
  EXPECT_EQ(log_, c.log);
}

// Has to stand before kCases. Both are set up at program start in the order they are written, and
// one of the cases builds its message from this text.
const std::string kBig(3 << 20, 'A');  // a chunk of several MiB, as a page sends them

// Some borders are easy to break. An id must be plain digits up to 9007199254740991, which is 2 to
// the power of 53 minus 1; one more is refused, and so is 1e3, although its value is whole.
// Argument positions in error texts count from 1, and the first wrong one is named. A null
// argument counts as present and becomes an empty text or false. Of two members with the same name
// the later one is used, so id "x" followed by 26 gives 26.
const Case kCases[] = {
    // Good calls, each parameter and result kind.
    {"chunk",
     R"({"id":1,"name":"veskSaveChunk","args":["t1","a/b.txt","QUJD",false]})",
     resolved(1, "null"),
     {"chunk t1|a/b.txt|4|file"},
     {}},
    {"folder",
     R"({"id":2,"name":"veskSaveChunk","args":["t1","a","",true]})",
     resolved(2, "null"),
     {"chunk t1|a|0|dir"},
     {}},
    {"count", R"({"id":3,"name":"veskSaveDone","args":["t1"]})", resolved(3, "3"), {"done t1"}, {}},
    {"void result",
     R"({"id":4,"name":"veskSetTitle","args":["Sitzung äöü"]})",
     resolved(4, "null"),
     {"title Sitzung äöü"},
     {}},
    {"text result",
     R"({"id":5,"name":"veskText","args":[]})",
     resolved(5, R"("a\"b\\c\n\u2028\u003c/script\u003e")"),
     {"text"},
     {}},
    {"bool result",
     R"({"id":6,"name":"veskFlag","args":[false]})",
     resolved(6, "true"),
     {"flag off"},
     {}},
    {"escaped argument",
     R"({"id":7,"name":"veskSetTitle","args":["a\"\u00e4\ud83d\ude00"]})",
     resolved(7, "null"),
     {"title a\"ä😀"},
     {}},
    {"members in another order, unknown ones ignored",
     R"( {"args":["x"],"extra":{"a":[1]},"name":"veskSetTitle","id":8} )",
     resolved(8, "null"),
     {"title x"},
     {}},
    {"large argument",
     R"({"id":9,"name":"veskSaveChunk","args":["t","big.bin",")" + kBig + R"(",false]})",
     resolved(9, "null"),
     {"chunk t|big.bin|" + std::to_string(kBig.size()) + "|file"},
     {}},
    // Failures of the function reach the page as the rejection text.
    {"function error",
     R"({"id":10,"name":"veskSaveChunk","args":["t","fail","",false]})",
     rejected(10, "open x: Zugriff verweigert"),
     {"chunk t|fail|0|file"},
     {}},
    {"result error",
     R"({"id":11,"name":"veskSaveDone","args":[""]})",
     rejected(11, "keine Dateien empfangen"),
     {"done "},
     {}},
    // Wrong counts: the function is not called.
    {"too few",
     R"({"id":12,"name":"veskSaveChunk","args":["t","n","d"]})",
     rejected(12, "function arguments mismatch"),
     {},
     {}},
    {"too many",
     R"({"id":13,"name":"veskSaveDone","args":["t",1]})",
     rejected(13, "function arguments mismatch"),
     {},
     {}},
    {"none for one",
     R"({"id":14,"name":"veskSetTitle","args":[]})",
     rejected(14, "function arguments mismatch"),
     {},
     {}},
    {"one for none",
     R"({"id":15,"name":"veskText","args":[null]})",
     rejected(15, "function arguments mismatch"),
     {},
     {}},
    // Each wrong type, for text and for boolean parameters.
    {"number for text",
     R"({"id":16,"name":"veskSaveDone","args":[5]})",
     rejected(16, "json: cannot unmarshal number into argument 1 of type string"),
     {},
     {}},
    {"bool for text",
     R"({"id":17,"name":"veskSaveDone","args":[true]})",
     rejected(17, "json: cannot unmarshal bool into argument 1 of type string"),
     {},
     {}},
    {"array for text",
     R"({"id":18,"name":"veskSaveDone","args":[["t"]]})",
     rejected(18, "json: cannot unmarshal array into argument 1 of type string"),
     {},
     {}},
    {"object for text",
     R"({"id":19,"name":"veskSaveDone","args":[{}]})",
     rejected(19, "json: cannot unmarshal object into argument 1 of type string"),
     {},
     {}},
    {"string for bool",
     R"({"id":20,"name":"veskSaveChunk","args":["t","n","d","true"]})",
     rejected(20, "json: cannot unmarshal string into argument 4 of type bool"),
     {},
     {}},
    {"number for bool",
     R"({"id":21,"name":"veskSaveChunk","args":["t","n","d",1]})",
     rejected(21, "json: cannot unmarshal number into argument 4 of type bool"),
     {},
     {}},
    {"first wrong argument named",
     R"({"id":22,"name":"veskSaveChunk","args":["t",2,"d",1]})",
     rejected(22, "json: cannot unmarshal number into argument 2 of type string"),
     {},
     {}},
    // null (the page's undefined arrives as null too) is present and empty.
    {"null text and bool",
     R"({"id":23,"name":"veskSaveChunk","args":[null,"n",null,null]})",
     resolved(23, "null"),
     {"chunk |n|0|file"},
     {}},
    // Unknown names are answered, so the page's promise does not hang.
    {"unknown name",
     R"({"id":24,"name":"veskNothing","args":[]})",
     rejected(24, "unbekannte Funktion \"veskNothing\""),
     {},
     {}},
    {"name in other case",
     R"({"id":25,"name":"VESKSETTITLE","args":["x"]})",
     rejected(25, "unbekannte Funktion \"VESKSETTITLE\""),
     {},
     {}},
    // Ids: any whole number a page's counter can hold.
    {"id zero",
     R"({"id":0,"name":"veskSetTitle","args":["z"]})",
     resolved(0, "null"),
     {"title z"},
     {}},
    {"largest safe id",
     R"({"id":9007199254740991,"name":"veskSetTitle","args":["z"]})",
     resolved(9007199254740991u, "null"),
     {"title z"},
     {}},
    {"later member wins",
     R"({"id":"x","id":26,"name":"veskSetTitle","args":["d"]})",
     resolved(26, "null"),
     {"title d"},
     {}},
    // Malformed messages are logged and never answered.
    {"broken JSON",
     R"({"id":1,"name":"veskSetTitle","args":["x"])",
     none(),
     {},
     {"invalid RPC message: unexpected end of JSON input"}},
    {"not JSON",
     "hello",
     none(),
     {},
     {"invalid RPC message: invalid character \"h\" looking for beginning of value"}},
    {"empty", "", none(), {}, {"invalid RPC message: unexpected end of JSON input"}},
    {"text after the value",
     R"({"id":1,"name":"veskSetTitle","args":["x"]} x)",
     none(),
     {},
     {"invalid RPC message: invalid character \"x\" after top-level value"}},
    {"array",
     R"([1,"veskSetTitle",["x"]])",
     none(),
     {},
     {"invalid RPC message: the message is not a JSON object"}},
    {"string",
     R"("{\"id\":1}")",
     none(),
     {},
     {"invalid RPC message: the message is not a JSON object"}},
    {"no id",
     R"({"name":"veskSetTitle","args":["x"]})",
     none(),
     {},
     {"invalid RPC message: the message has no call id"}},
    {"id as text",
     R"({"id":"1","name":"veskSetTitle","args":["x"]})",
     none(),
     {},
     {"invalid RPC message: call id is not a whole number: not a number"}},
    {"script in id",
     R"({"id":"1);alert(1","name":"veskSetTitle","args":["x"]})",
     none(),
     {},
     {"invalid RPC message: call id is not a whole number: not a number"}},
    {"negative id",
     R"({"id":-1,"name":"veskSetTitle","args":["x"]})",
     none(),
     {},
     {"invalid RPC message: call id is not a whole number: -1"}},
    {"fractional id",
     R"({"id":1.5,"name":"veskSetTitle","args":["x"]})",
     none(),
     {},
     {"invalid RPC message: call id is not a whole number: 1.5"}},
    {"exponent id",
     R"({"id":1e3,"name":"veskSetTitle","args":["x"]})",
     none(),
     {},
     {"invalid RPC message: call id is not a whole number: 1e3"}},
    {"id beyond the page's counter",
     R"({"id":9007199254740992,"name":"veskSetTitle","args":[]})",
     none(),
     {},
     {"invalid RPC message: call id is not a whole number: 9007199254740992"}},
    {"huge id",
     R"({"id":123456789012345678901234567890,"name":"veskSetTitle","args":[]})",
     none(),
     {},
     {"invalid RPC message: call id is not a whole number: 123456789012345678901234567890"}},
    {"null id",
     R"({"id":null,"name":"veskSetTitle","args":["x"]})",
     none(),
     {},
     {"invalid RPC message: call id is not a whole number: not a number"}},
    {"no name",
     R"({"id":1,"args":["x"]})",
     none(),
     {},
     {"invalid RPC message: the message names no function"}},
    {"name not a text",
     R"({"id":1,"name":7,"args":["x"]})",
     none(),
     {},
     {"invalid RPC message: the message names no function"}},
    {"no args",
     R"({"id":1,"name":"veskSetTitle"})",
     none(),
     {},
     {"invalid RPC message: the message has no argument array"}},
    {"args not an array",
     R"({"id":1,"name":"veskSetTitle","args":"x"})",
     none(),
     {},
     {"invalid RPC message: the message has no argument array"}},
    {"args null",
     R"({"id":1,"name":"veskSetTitle","args":null})",
     none(),
     {},
     {"invalid RPC message: the message has no argument array"}},
};

// gtest allows only letters, digits and underscores in these names and wants each to be unique.
// The index in front provides the second: "void result" at index 3 becomes 3_void_result.
INSTANTIATE_TEST_SUITE_P(Messages, Protocol, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name = std::to_string(info.index) + "_";
                           for (const char* p = info.param.what; *p; ++p) {
                             const char c = *p;
                             // Compared as ranges because std::isalnum depends on the locale and
                             // is undefined for negative char values.
                             const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                                (c >= '0' && c <= '9');
                             name += alnum ? c : '_';
                           }
                           return name;
                         });

// The ids are neither sorted nor rising, so the test would notice if calls were ordered by id or
// if an id smaller than the one before were refused.
TEST(ProtocolOrder, CallsRunInMessageOrderEachAnsweredUnderItsId) {
  std::vector<std::string> seen;
  Dispatcher dispatcher([](const std::string&) {});
  dispatcher.add("veskSetTitle", browserview::makeBoundFunction(
                                     [&](const std::string& title) { seen.push_back(title); }));
  std::vector<std::string> answers;
  for (int id : {5, 3, 9}) {
    // For 5 this gives {"id":5,"name":"veskSetTitle","args":["t5"]}.
    const std::string message = R"({"id":)" + std::to_string(id) +
                                R"(,"name":"veskSetTitle","args":["t)" + std::to_string(id) +
                                R"("]})";
    // A missing answer becomes the text none and shows up in the comparison below.
    answers.push_back(dispatcher.handle(message, "").value_or("none"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"t5", "t3", "t9"}));
  EXPECT_EQ(answers, (std::vector<std::string>{resolveScript(5, "null"), resolveScript(3, "null"),
                                               resolveScript(9, "null")}));
}

TEST(ProtocolBinding, LaterFunctionOfTheSameNameReplacesTheEarlierOne) {
  Dispatcher dispatcher([](const std::string&) {});
  dispatcher.add("veskF", browserview::makeBoundFunction([] { return 1; }));
  // The second add() takes the place of the first, so binding a name again is no error and does
  // not run both functions.
  dispatcher.add("veskF", browserview::makeBoundFunction([] { return 2; }));
  EXPECT_EQ(dispatcher.handle(R"({"id":1,"name":"veskF","args":[]})", ""), resolveScript(1, "2"));
}

// The exception must not leave handle(), where it would run into the engine's callback. Its text
// becomes the rejection, in the same way as a returned error.
TEST(ProtocolBinding, ThrowingFunctionRejectsWithItsText) {
  Dispatcher dispatcher([](const std::string&) {});
  // The return type has to be written out: a lambda that only throws would be deduced to return
  // void.
  dispatcher.add("veskF", browserview::makeBoundFunction(
                              []() -> core::MaybeError { throw std::runtime_error("kaputt"); }));
  EXPECT_EQ(dispatcher.handle(R"({"id":4,"name":"veskF","args":[]})", ""),
            rejectScript(4, "kaputt"));
}

// bind() does two things in one call: it returns the script that defines the function in the page,
// and it enters the function in the table. The call further down works without add().
TEST(ProtocolBinding, BindingANameGivesTheStubScriptAndPutsTheFunctionInTheTable) {
  Dispatcher dispatcher([](const std::string&) {});
  const std::string script = dispatcher.bind(
      "veskF", browserview::makeBoundFunction([](bool on) { return !on; }), "window.hostPost");
  EXPECT_EQ(script, browserview::rpc::bindingScript("veskF", "window.hostPost"));
  EXPECT_EQ(dispatcher.handle(R"({"id":2,"name":"veskF","args":[true]})", ""),
            resolveScript(2, "false"));
}

// What an engine delivers is not always a text; whatever it is, it is refused alike on every
// engine, under the same once-per-document limit as malformed texts.
TEST(ProtocolMessages, AMessageThatIsNoTextIsRefusedUnansweredAndLoggedOncePerDocument) {
  std::vector<std::string> log;
  Dispatcher dispatcher([&](const std::string& line) { log.push_back(line); });
  dispatcher.add("veskF", browserview::makeBoundFunction([] { return 1; }));
  // An empty optional stands for a message the engine delivered as something other than text.
  EXPECT_EQ(dispatcher.receive(std::nullopt, "https://server"), std::nullopt);
  EXPECT_EQ(dispatcher.receive(std::nullopt, "https://server"), std::nullopt);
  // Broken in another way but still the same document, so it adds no line: the limit is shared by
  // all kinds of invalid messages.
  EXPECT_EQ(dispatcher.receive("{kaputt", "https://server"), std::nullopt);
  EXPECT_EQ(log, std::vector<std::string>{"invalid RPC message: the message is not a text"});
  // A text is handled as handle() does.
  EXPECT_EQ(dispatcher.receive(R"({"id":1,"name":"veskF","args":[]})", ""), resolveScript(1, "1"));

  // Starts a new document and with it a new allowance of one line. The refusal by the backend uses
  // it up, so the receive() after it logs nothing.
  dispatcher.documentStarted();
  dispatcher.refuse("the message does not come from the page's top document");
  EXPECT_EQ(dispatcher.receive(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "invalid RPC message: the message is not a text",
                "invalid RPC message: the message does not come from the page's top document"}));
}

// A greeting is an object with exactly the members hello and origin, in either order, both texts
// and neither empty. Anything more, such as the members of a call, makes it no greeting; otherwise
// a message could be both and one of its meanings would be lost.
TEST(ProtocolMessages, AGreetingIsTakenAsOneAndNothingElseIs) {
  using browserview::rpc::Greeting;
  // Texts that would otherwise fit are refused for their length alone: a document id of 65
  // characters and an origin of 308.
  const std::string longId(65, 'a');
  const std::string longOrigin = "https://" + std::string(300, 'h');
  const struct {
    std::string message;
    std::optional<std::pair<std::string, std::string>> greeting;
  } cases[] = {
      {R"({"hello":"0a1b","origin":"https://server"})",
       std::pair<std::string, std::string>{"0a1b", "https://server"}},
      {R"({"origin":"null","hello":"0a1b"})", std::pair<std::string, std::string>{"0a1b", "null"}},
      {R"({"hello":"0a1b"})", std::nullopt},
      {R"({"hello":"","origin":"null"})", std::nullopt},
      {R"({"hello":5,"origin":"null"})", std::nullopt},
      {R"({"hello":"0a1b","origin":5})", std::nullopt},
      {R"({"hello":"0a1b","origin":""})", std::nullopt},
      {R"({"hello":"0a1b","hello":"0a1b"})", std::nullopt},
      {R"({"hello":"0a1b","origin":"null","id":1,"name":"veskF","args":[]})", std::nullopt},
      {R"(["hello","0a1b"])", std::nullopt},
      {R"({"hello":")" + longId + R"(","origin":"null"})", std::nullopt},
      {R"({"hello":"0a1b","origin":")" + longOrigin + R"("})", std::nullopt},
  };
  for (const auto& each : cases) {
    const std::optional<Greeting> greeting = browserview::rpc::greetingOf(each.message);
    // An assertion, because the lines below dereference both optionals and rely on them being
    // filled or empty together.
    ASSERT_EQ(greeting.has_value(), each.greeting.has_value()) << each.message;
    if (!greeting) continue;
    EXPECT_EQ(greeting->document, each.greeting->first);
    EXPECT_EQ(greeting->origin, each.greeting->second);
  }
  // Unanswered and unlogged; what only looks like one is a malformed call.
  std::vector<std::string> log;
  // The same through a dispatcher: a real greeting passes without answer or log line, whereas
  // {"hello":5} is read as a call and fails for its missing id.
  Dispatcher dispatcher([&](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(dispatcher.receive(R"({"hello":"0a1b","origin":"null"})", "https://server"),
            std::nullopt);
  EXPECT_EQ(log, std::vector<std::string>{});
  EXPECT_EQ(dispatcher.receive(R"({"hello":5})", "https://server"), std::nullopt);
  EXPECT_EQ(log, std::vector<std::string>{"invalid RPC message: the message has no call id"});
}

// A document's origin by its greeting counts only when the engine's address of its messages
// has the same one; self.origin leaves out the scheme's own port.
TEST(ProtocolMessages, AGreetingsOriginCountsOnlyWhereTheMessagesAddressAgrees) {
  const std::optional<std::string> server = "https://server.test:443";
  const struct {
    const char* greeting;
    // The origin of the address the engine gives for the messages. Without one nothing can confirm
    // the greeting, so the result is "null" even for the server's own.
    std::optional<std::string> source;
    const char* origin;
  } cases[] = {
      {"https://server.test", server, "https://server.test:443"},
      {"https://SERVER.test:443", server, "https://server.test:443"},
      {"null", server, "null"},
      {"https://other.test", server, "null"},
      {"http://server.test", server, "null"},
      {"https://server.test", std::nullopt, "null"},
      {"file://", std::nullopt, "null"},
  };
  // A disagreement is not reported as an error. The document is treated as having the opaque
  // origin "null", which is not the server's.
  for (const auto& each : cases) {
    EXPECT_EQ(browserview::rpc::greetedOrigin(each.greeting, each.source), each.origin)
        << each.greeting;
  }
}

// A backend whose engine does not say which document sent a message takes a call only from
// the document that greeted since the last one started, and only when it names that document.
TEST(ProtocolDocument, WithGreetingsRequiredOnlyTheGreetedDocumentMayCall) {
  std::vector<std::string> log;
  Dispatcher dispatcher([&](const std::string& line) { log.push_back(line); });
  // Entered without makeBoundFunction(), so this is the form in which the table holds a function:
  // it takes the parsed arguments and returns its result as finished JSON text.
  dispatcher.add("veskF", [](const std::vector<core::JsonValue>&) -> core::Result<std::string> {
    return std::string("1");
  });
  // From here on a matching origin is not enough. Each call in this test comes from the same
  // address, so only the document id makes the difference.
  dispatcher.requireGreeting();
  const auto call = [&](const char* document) {
    return dispatcher.answer(
        std::string(R"({"id":1,"doc":")") + document + R"(","name":"veskF","args":[]})",
        "https://server");
  };
  // Treats a missing answer like a refusal; the places where the difference matters check the
  // optional themselves.
  const auto okOf = [](const std::optional<browserview::rpc::Answer>& answer) {
    return answer && answer->ok;
  };
  EXPECT_FALSE(okOf(call("d1"))) << "before any greeting";
  // Admits this one id. A call with another id or an empty one is still refused after it.
  dispatcher.documentGreeted("d1");
  EXPECT_FALSE(okOf(call("d2")));
  EXPECT_FALSE(okOf(call("")));
  const std::optional<browserview::rpc::Answer> greeted = call("d1");
  ASSERT_TRUE(greeted);
  EXPECT_TRUE(greeted->ok);
  EXPECT_EQ(greeted->text, "1");
  dispatcher.documentStarted();
  // The id is the one admitted a moment ago. A new document has started since, so the old greeting
  // no longer counts and a late call of the replaced page is refused.
  const std::optional<browserview::rpc::Answer> next = call("d1");
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->ok);
  EXPECT_EQ(next->text, browserview::rpc::kCallNotAllowed);
  // Four calls were refused, but three of them belong to the first document and share one line;
  // the greeting in between does not renew the allowance.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Aufruf von dieser Seite nicht erlaubt: the calling document did not greet "
                     "the host",
                     "Aufruf von dieser Seite nicht erlaubt: the calling document did not greet "
                     "the host"}));
}

// The settle scripts are evaluated in the page: the texts in them must stay string literals.
TEST(ProtocolScripts, SettleScriptsCarryTheirTextAsOneStringLiteral) {
  // The result travels as a string that holds JSON, not as script code. An empty result is sent as
  // null. Angle brackets are escaped so that a closing script tag cannot appear, and a byte that
  // is not valid UTF-8 becomes U+FFFD. The length 4 is passed because the text contains a zero
  // byte, at which a plain C string would end.
  struct {
    std::string script, expected;
  } cases[] = {
      {resolveScript(7, "null"), R"(window.veskRpc && window.veskRpc.settle(7, true, "null");)"},
      {resolveScript(8, ""), R"(window.veskRpc && window.veskRpc.settle(8, true, "null");)"},
      {resolveScript(1, R"({"a":"</script>"})"),
       R"(window.veskRpc && window.veskRpc.settle(1, true, "{\"a\":\"\u003c/script\u003e\"}");)"},
      {rejectScript(2, "\");alert(1);(\"\n\u2029"),
       R"(window.veskRpc && window.veskRpc.settle(2, false, "\");alert(1);(\"\n\u2029");)"},
      {rejectScript(3, std::string("a\0b\xff", 4)),
       R"(window.veskRpc && window.veskRpc.settle(3, false, "a\u0000b\ufffd");)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.script, c.expected);
}

// The name goes in as an escaped literal and is used as a property key, so a quote in it stays
// data. The post function is inserted as code, as it stands, and therefore has to come from the
// program.
TEST(ProtocolScripts, BindingScriptNamesTheFunctionAsLiteralAndCallsThePostFunction) {
  const std::string script =
      browserview::rpc::bindingScript("vesk\"Save", "window.chrome.webview.postMessage");
  EXPECT_THAT(script, testing::HasSubstr(R"(var name = "vesk\"Save";)"));
  EXPECT_THAT(script, testing::HasSubstr("window.chrome.webview.postMessage(message);"));
  EXPECT_THAT(script, testing::HasSubstr("window[name] = function"));
}

// Origins are compared parsed, never as prefixes: each address against the server's origin.
TEST(ProtocolOrigin, OriginOfAnAddressAsTheBrowserDecidesIt) {
  using browserview::rpc::originOf;
  struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://server", "https://server:443"},
      {"https://server/konsole?x=1#y", "https://server:443"},
      {"https://server:443/konsole", "https://server:443"},  // explicit default port
      {"http://server:80", "http://server:80"},
      {"http://server", "http://server:80"},
      {"https://server:8443/", "https://server:8443"},            // other port
      {"http://server/konsole", "http://server:80"},              // other scheme
      {"HTTPS://SERVER.Example/", "https://server.example:443"},  // upper case
      {"https://server@other/konsole", "https://other:443"},      // user information
      {"https://user:pw@server:444/", "https://server:444"},
      {"https://server.other/", "https://server.other:443"},
      {"https://server./", "https://server.:443"},        // a trailing dot is another host
      {"https://server\\@other/", "https://server:443"},  // a backslash ends the authority
      {"https://server?@other", "https://server:443"},
      {"https://server#@other", "https://server:443"},
      {"http://127.0.0.1:41234/e2e", "http://127.0.0.1:41234"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]:80"},
      {"https://server:65536/", std::nullopt},
      {"https://server:8x/", std::nullopt},
      {"https://:443/", std::nullopt},
      {"https:///konsole", std::nullopt},
      {"ftp://server/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"about:blank", std::nullopt},
      {"null", std::nullopt},  // an opaque origin as a page reports it
      {"", std::nullopt},
      {"server/konsole", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(originOf(c.url), c.origin) << c.url;

  // The comparison the dispatcher relies on, made directly. Several of the other addresses begin
  // with the server's text and would pass as a prefix.
  const std::string server = *originOf("https://server");
  for (const char* other :
       {"https://server:8443", "http://server", "https://server@other", "https://server.other",
        "https://server.", "https://serverx", "https://server.evil/session.html?"}) {
    EXPECT_NE(originOf(other), server) << other;
  }
  // Spellings that differ in case, path, user information or a written default port still have to
  // name the same origin.
  for (const char* same : {"https://server:443", "HTTPS://Server/x", "https://u@server/"}) {
    EXPECT_EQ(originOf(same), server) << same;
  }
}

// Goes through one dispatcher step by step: unrestricted, restricted, then with a new document.
// The order matters, since the log allowance and the list of runs carry over from step to step.
TEST(ProtocolOrigin, CallsOfAnotherOriginAreRefusedWithoutRunningAndLoggedOncePerDocument) {
  std::vector<std::string> log, seen;
  Dispatcher dispatcher([&](const std::string& line) { log.push_back(line); });
  dispatcher.add("veskF", browserview::makeBoundFunction([&] { seen.push_back("ran"); }));
  // Unrestricted, every document may call.
  EXPECT_EQ(dispatcher.handle(R"({"id":1,"name":"veskF","args":[]})", ""), resolveScript(1, ""));
  // Restricting after the function was added leaves the table as it is; only the callers are
  // judged differently from now on.
  dispatcher.restrictToOrigin("https://server:443");
  const char* kRefused = "Aufruf von dieser Seite nicht erlaubt";
  // The refusal is an answer, so the page's promise does not hang, and it carries the document id
  // d1 of the call so that the right page takes it.
  EXPECT_EQ(
      dispatcher.handle(R"({"id":2,"doc":"d1","name":"veskF","args":[]})", "https://server:8443"),
      rejectScript(2, kRefused, "d1"));
  EXPECT_EQ(dispatcher.handle(R"({"id":3,"name":"veskF","args":[]})", "https://server@other/x"),
            rejectScript(3, kRefused));
  EXPECT_EQ(dispatcher.handle(R"({"id":4,"name":"veskF","args":[]})", "null"),
            rejectScript(4, kRefused));
  EXPECT_EQ(dispatcher.handle(R"({"id":5,"name":"veskNone","args":[]})", ""),
            rejectScript(5, kRefused));  // an unknown name is no hint either
  EXPECT_EQ(seen, std::vector<std::string>{"ran"});
  // Four calls were refused and one line was written. It names the origin of the first caller, the
  // one on port 8443.
  EXPECT_EQ(log, std::vector<std::string>{
                     "Aufruf von dieser Seite nicht erlaubt: \"https://server:8443\""});
  // A flood of malformed messages in the same document adds nothing.
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(dispatcher.handle("{kaputt", "https://server"), std::nullopt);
  EXPECT_EQ(log.size(), 1u);

  // The new document may log again, and the call after it shows that the server is still admitted,
  // here with its host in upper case.
  dispatcher.documentStarted();
  EXPECT_EQ(
      dispatcher.handle(R"({"id":6,"doc":"d2","name":"veskF","args":[]})", "https://SERVER:443"),
      resolveScript(6, "null", "d2"));
  // One run from the unrestricted call and one from the server's; none of the refused calls added
  // to it.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(dispatcher.handle("{kaputt", "https://server"), std::nullopt);
  EXPECT_EQ(dispatcher.handle("[]", "https://server"), std::nullopt);
  // An assertion, because the next line reads the second entry. Two more malformed messages came
  // in and only the first was logged.
  ASSERT_EQ(log.size(), 2u);
  // rfind() with position 0 can match only at the start, so this tests for the prefix and leaves
  // the wording of the parse error open.
  EXPECT_EQ(log[1].rfind("invalid RPC message: ", 0), 0u) << log[1];
}

// The refusal a backend gives off the owner thread is the dispatcher's own, answer and line,
// and it takes nothing the dispatcher must see.
TEST(ProtocolOrigin, ARefusalByOriginAloneIsTheDispatchersAndLeavesEverythingElseToIt) {
  using browserview::rpc::kMaxEarlyRefusal;
  using browserview::rpc::refusalByOrigin;
  const std::optional<std::string> server = "https://server:443";
  const std::string call = R"({"id":7,"doc":"d9","name":"veskF","args":["x"]})";
  // Each caller gets a dispatcher of its own. With a shared one the log limit would swallow the
  // line of the second caller, and there would be nothing to compare.
  for (const char* caller : {"https://server:8443", "null", "", "https://other"}) {
    std::vector<std::string> log;
    Dispatcher dispatcher([&](const std::string& line) { log.push_back(line); });
    dispatcher.add("veskF", browserview::makeBoundFunction([](const std::string&) {}));
    dispatcher.restrictToOrigin(*server);
    // Needs only the message, the caller and the allowed origin, none of the dispatcher's state;
    // that is what lets it run on another thread.
    const std::optional<browserview::rpc::Refusal> refusal = refusalByOrigin(call, caller, server);
    ASSERT_TRUE(refusal.has_value()) << caller;
    // Both ways have to give the same script, including the document id d9, so a page cannot tell
    // which of them refused it.
    EXPECT_EQ(browserview::rpc::settleScript(refusal->answer), dispatcher.handle(call, caller))
        << caller;
    EXPECT_EQ(std::vector<std::string>{refusal->line}, log) << caller;
  }
  // The argument alone is as long as the limit, so the whole message is longer. Its caller would
  // be refused by origin if the message were short.
  const std::string longCall =
      R"({"id":8,"name":"veskF","args":[")" + std::string(kMaxEarlyRefusal, 'A') + R"("]})";
  const struct {
    const char* what;
    std::string message;
    const char* caller;
    std::optional<std::string> allowed;
  } kLeft[] = {
      {"a caller of the allowed origin", call, "https://SERVER/x", server},
      {"any caller while no origin is set", call, "https://other", std::nullopt},
      {"a greeting", R"({"hello":"d9","origin":"https://other"})", "https://other", server},
      {"a malformed message", "{kaputt", "https://other", server},
      {"a call without an id", R"({"name":"veskF","args":[]})", "https://other", server},
      {"a message too long to read off the owner thread", longCall, "https://other", server},
  };
  // An empty result does not mean that the call is allowed. It means that the message is passed on
  // and the dispatcher decides, which also keeps greetings and the logging of malformed messages
  // in one place.
  for (const auto& left : kLeft) {
    EXPECT_FALSE(refusalByOrigin(left.message, left.caller, left.allowed).has_value()) << left.what;
  }
}

// A server address without an origin leaves the empty origin, which no document has.
TEST(ProtocolOrigin, TheEmptyOriginAdmitsNoDocument) {
  bool ran = false;
  Dispatcher dispatcher([](const std::string&) {});
  dispatcher.add("veskF", browserview::makeBoundFunction([&] { ran = true; }));
  // An empty origin must not lift the restriction. The loop includes a caller with an empty
  // address, which must not be admitted merely because both texts are equal.
  dispatcher.restrictToOrigin("");
  for (const char* source : {"", "null", "http://127.0.0.1:8080", "about:blank"}) {
    EXPECT_EQ(dispatcher.handle(R"({"id":1,"name":"veskF","args":[]})", source),
              rejectScript(1, "Aufruf von dieser Seite nicht erlaubt"))
        << source;
  }
  EXPECT_FALSE(ran);
}

// Ids restart in every document: the answer names the document that asked, so a page that
// replaced the one that made the call does not take it.
TEST(ProtocolDocument, AnswersNameTheDocumentThatMadeTheCall) {
  // The ids used here are all 1, so the document id is the only thing that tells the answers
  // apart.
  Dispatcher dispatcher([](const std::string&) {});
  dispatcher.add("veskEcho",
                 browserview::makeBoundFunction([](const std::string& text) { return text; }));
  // The text is quoted twice: x becomes the JSON text "x", and its quotes are escaped again inside
  // the script's literal. The document id follows as a fourth argument, which is left out for a
  // call that named none.
  EXPECT_EQ(dispatcher.handle(R"({"id":1,"doc":"0f3a","name":"veskEcho","args":["x"]})", ""),
            R"(window.veskRpc && window.veskRpc.settle(1, true, "\"x\"", "0f3a");)");
  // The document id comes from the page and is written back into a script, so it is escaped like
  // the result and cannot end its literal.
  EXPECT_EQ(
      dispatcher.handle(R"({"id":1,"doc":"\");alert(1);//","name":"veskEcho","args":["x"]})", ""),
      R"(window.veskRpc && window.veskRpc.settle(1, true, "\"x\"", "\");alert(1);//");)");
  // The member may be missing, but if it is there it has to be a text. Unlike a null argument, a
  // null here is not taken as empty.
  struct {
    const char* message;
    const char* error;
  } bad[] = {
      {R"({"id":1,"doc":5,"name":"veskEcho","args":["x"]})",
       "the message's document id is not a short text"},
      {R"({"id":1,"doc":null,"name":"veskEcho","args":["x"]})",
       "the message's document id is not a short text"},
  };
  for (const auto& b : bad) {
    // Parsed directly, because the dispatcher gives no answer to such a message and would show the
    // reason only in its log.
    const core::Result<browserview::rpc::Call> call = browserview::rpc::parseCall(b.message);
    ASSERT_FALSE(call.ok()) << b.message;
    EXPECT_EQ(call.error().message(), b.error);
  }
  // The limit lies between 64 and 65 characters: 65 are refused here, and the 64 below are
  // accepted and kept whole.
  const std::string longId(65, 'a');
  EXPECT_FALSE(
      browserview::rpc::parseCall(R"({"id":1,"doc":")" + longId + R"(","name":"f","args":[]})")
          .ok());
  const core::Result<browserview::rpc::Call> ok = browserview::rpc::parseCall(
      R"({"id":9,"doc":")" + std::string(64, 'b') + R"(","name":"f","args":[]})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->document, std::string(64, 'b'));
}

// The page's half of the check: it draws a random id for its document, sends it with each call and
// ignores answers that carry another. The script is only searched for these pieces, not run, so
// rewording them in the generator makes this test fail even if the behaviour stays the same.
TEST(ProtocolScripts, PageDropsAnswersOfAnotherDocument) {
  const std::string script = browserview::rpc::bindingScript("veskF", "post");
  EXPECT_THAT(script, testing::HasSubstr("window.crypto.getRandomValues"));
  EXPECT_THAT(script, testing::HasSubstr("if (doc !== documentId) return;"));
  EXPECT_THAT(script, testing::HasSubstr("doc: documentId"));
}

}  // namespace
