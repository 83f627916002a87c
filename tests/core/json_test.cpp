/*
 * Covers reading and writing JSON: whole documents, a first value with other text behind it,
 * string escapes, nesting depth, and filling named text fields from an object. Parsing gives a
 * Result holding a JsonValue, which decodeTextFields then reads into the caller's strings. Broken
 * UTF-8 is repaired with U+FFFD both when decoding and when encoding, not reported as an error.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Kind = core::JsonValue::Kind;

TEST(Json, DocumentMustHoldExactlyOneValue) {
  for (const char* good : {"{}", " \t\r\n[1, -0.5e+3, true, false, null, \"x\"] ", "null", "0"}) {
    EXPECT_TRUE(core::parseJsonDocument(good).ok()) << good;
  }
  // Besides cut-off input, the table holds things lenient parsers accept: a byte order mark,
  // trailing commas, leading zeros, single quotes, bare keys and a raw tab inside a string.
  for (const char* bad : {"",
                          "  ",
                          "\xef\xbb\xbf{}",
                          "{} x",
                          "{}{}",
                          "{\"a\":1,}",
                          "[1,]",
                          "01",
                          "1.",
                          "-",
                          "+1",
                          "'x'",
                          "{a:1}",
                          "\"tab\there\"",
                          "\"\\x\"",
                          "\"\\u12\"",
                          "tru",
                          "[",
                          "{\"a\"",
                          "\"open"}) {
    // PrintToString writes control characters as escapes, so the failing input can be read in the
    // message.
    EXPECT_FALSE(core::parseJsonDocument(bad).ok()) << testing::PrintToString(std::string(bad));
  }
}

TEST(Json, FirstValueIgnoresWhatFollows) {
  const core::Result<core::JsonValue> value =
      core::parseFirstJsonValue(" {\"a\":\"b\"} trailing <html>");
  ASSERT_TRUE(value.ok());
  ASSERT_EQ(value->kind, Kind::object);
  EXPECT_EQ(value->members.at(0).second.text, "b");
  // Ignoring what follows does not excuse an incomplete value: the object must be closed.
  EXPECT_FALSE(core::parseFirstJsonValue("{\"a\": ").ok());
}

TEST(Json, StringsDecodeEscapesAndRepairBrokenText) {
  struct Case {
    std::string json;
    std::string text;
  };
  // The pair d83d, de00 joins into the single character U+1F600. A surrogate without its partner
  // becomes one U+FFFD and the text after it is kept; the raw bytes ED A0 80 are invalid UTF-8 and
  // give one U+FFFD per byte.
  const Case cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e4\u20AC")", "ä€"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud800x")", "\uFFFDx"},       // unpaired high surrogate
      {R"("\ude00")", "\uFFFD"},         // lone low surrogate
      {R"("\ud800\u0041")", "\uFFFDA"},  // high surrogate followed by a non-surrogate
      {"\"a\xff"
       "b\"",
       "a\uFFFDb"},  // invalid UTF-8
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    const core::Result<core::JsonValue> value = core::parseJsonDocument(c.json);
    ASSERT_TRUE(value.ok()) << c.json;
    EXPECT_EQ(value->text, c.text) << c.json;
  }
}

// Runs on a thread of its own, whose stack is no larger than a session window's thread's.
TEST(Json, DeepNestingIsAnErrorNotACrash) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  std::thread([&] {
    // The limit is exactly 1000 levels. The 100000-deep text must be refused before the recursion
    // can use up the stack.
    EXPECT_TRUE(core::parseJsonDocument(nested(1000, '[', ']')).ok());
    EXPECT_FALSE(core::parseJsonDocument(nested(1001, '[', ']')).ok());
    EXPECT_FALSE(core::parseJsonDocument(nested(100000, '[', ']')).ok());
    std::string objects;
    for (int i = 0; i < 1000; ++i) objects += "{\"a\":";
    // The innermost number adds no level, so 1000 objects around it are still allowed.
    objects += "1" + std::string(1000, '}');
    EXPECT_TRUE(core::parseJsonDocument(objects).ok());
  }).join();
}

TEST(Json, DecodeTextFieldsMatchesKeysLikeTheDocumentsNeed) {
  struct Case {
    const char* json;
    bool ok;
    std::string version, sha256;
  };
  // Keys match regardless of case, and the last match wins even over an earlier exact one. The
  // long s folds to "s", so "ſha256" fills sha256. A null leaves the earlier value, and a null
  // document changes nothing.
  const Case cases[] = {
      {R"({"version":"1.2","sha256":"ab"})", true, "1.2", "ab"},
      {R"({"VERSION":"1","Sha256":"x"})", true, "1", "x"},
      {R"({"version":"exact","VERSION":"later"})", true, "later", ""},
      {R"({"VERSION":"fold","version":"exact"})", true, "exact", ""},
      {R"({"ſha256":"longS"})", true, "", "longS"},
      {R"({"version":"1","version":null})", true, "1", ""},
      {R"({"version":"1","other":[1,{}]})", true, "1", ""},
      {R"(null)", true, "", ""},
      {R"({"version":2})", false, "", ""},
      {R"({"version":true,"sha256":"kept"})", false, "", "kept"},
      {R"({"sha256":{}})", false, "", ""},
      {R"(["version"])", false, "", ""},
      {R"("text")", false, "", ""},
  };
  for (const Case& c : cases) {
    const core::Result<core::JsonValue> value = core::parseJsonDocument(c.json);
    ASSERT_TRUE(value.ok()) << c.json;
    std::string version, sha256;
    // A value of the wrong type makes the call fail but does not stop it: "sha256" after a boolean
    // "version" is still filled in.
    const core::MaybeError error =
        core::decodeTextFields(*value, {{"version", &version}, {"sha256", &sha256}});
    EXPECT_EQ(!error.failed(), c.ok) << c.json;
    EXPECT_EQ(version, c.version) << c.json;
    EXPECT_EQ(sha256, c.sha256) << c.json;
  }
}

TEST(Json, EncodeStringEscapesForHtmlAndRepairsBrokenText) {
  struct Case {
    std::string text;
    std::string json;
  };
  using namespace std::string_literals;
  // Beyond what JSON requires, "<", ">", "&", U+2028 and U+2029 are written as escapes, while
  // 0x7F, the slash and valid text beyond ASCII pass unchanged. Each invalid byte becomes an
  // escaped U+FFFD, so ED A0 80 gives three.
  const Case cases[] = {
      {"https://host/path?a=1", R"("https://host/path?a=1")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\""},
      {"\x00"s, R"("\u0000")"},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"a\xff"
       "b\xc3",
       R"("a\ufffdb\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"äöü/é 😀", R"("äöü/é 😀")"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::encodeJsonString(c.text), c.json);
}

}  // namespace
