/*
 * Checks judgeReplacement, which decides from two signatures and an expected publisher whether a
 * new program may replace the running one. A table pairs signature states with the exact refusal
 * text, or nullptr for acceptance, and one loop runs each row. An empty publisher lets the running
 * file's signature decide; a given one overrides it.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

namespace update {
namespace {

using Kind = Signature::Kind;

// The fields are the kind, the publisher's name and the verification error; the last two stay
// empty where they do not apply.
const Signature kUnsupported{Kind::unsupported, "", ""};
const Signature kNone{Kind::none, "", ""};
const Signature kByA{Kind::valid, "CN=Publisher A, O=Test A", ""};
const Signature kByB{Kind::valid, "CN=Publisher B, O=Test B", ""};
// The error text returns word for word in the refusal when the running file is the broken one.
const Signature kBroken{Kind::invalid, "", "The digital signature of the object did not verify."};
constexpr char kA[] = "CN=Publisher A, O=Test A";

TEST(JudgeReplacement, FailsClosed) {
  struct Row {
    const char* name;
    Signature running, replacement;
    const char* expected;  // the build's publisher
    const char* refusal;   // nullptr: accepted
  };
  // Unsigned, broken and unsupported replacements share this message; the other is for a valid
  // signature with the wrong name. Both are compared literally, so rewording the product text
  // means changing them here.
  const char* unsigned_ = "die neue Version ist nicht gültig signiert";
  const char* other = "die neue Version ist von einem anderen Herausgeber signiert";
  // An unsigned running program accepts a signed successor, but a signed one never goes back to
  // unsigned.
  const Row rows[] = {
      // No publisher named by the build: the running file's own signature decides.
      {"unsigned takes unsigned", kNone, kNone, "", nullptr},
      {"unsigned takes signed", kNone, kByB, "", nullptr},
      {"no signatures on the system", kUnsupported, kUnsupported, "", nullptr},
      {"signed takes its publisher", kByA, kByA, "", nullptr},
      {"signed refuses another", kByA, kByB, "", other},
      {"signed refuses unsigned", kByA, kNone, "", unsigned_},
      {"signed refuses broken", kByA, kBroken, "", unsigned_},
      {"broken running refuses all", kBroken, kByA, "",
       "die Signatur des laufenden Programms "
       "ist ungültig: The digital signature of "
       "the object did not verify."},
      {"broken running refuses unsigned", kBroken, kNone, "",
       "die Signatur des laufenden Programms ist ungültig: The digital signature of the object "
       "did not verify."},
      // The build's publisher decides, whatever the running file carries.
      {"expected, unsigned running", kNone, kByA, kA, nullptr},
      {"expected, other running", kByB, kByA, kA, nullptr},
      {"expected, broken running", kBroken, kByA, kA, nullptr},
      {"expected refuses the running file's publisher", kByB, kByB, kA, other},
      {"expected refuses unsigned", kNone, kNone, kA, unsigned_},
      {"expected refuses broken", kByA, kBroken, kA, unsigned_},
      {"expected refuses no signatures", kUnsupported, kUnsupported, kA, unsigned_},
      // Names are compared whole and exactly.
      {"expected is not a prefix", kNone, kByA, "CN=Publisher A", other},
      {"expected with other case", kNone, kByA, "cn=publisher a, o=test a", other},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const core::MaybeError error = judgeReplacement(row.running, row.replacement, row.expected);
    if (row.refusal == nullptr) {
      // The streamed message is evaluated only when the expectation fails, that is, when there is
      // an error to read.
      EXPECT_FALSE(error.failed()) << error->message();
    } else {
      // Stops here if nothing was refused, because the next line reads the error.
      ASSERT_TRUE(error.failed());
      EXPECT_EQ(error->message(), row.refusal);
    }
  }
}

}  // namespace
}  // namespace update
