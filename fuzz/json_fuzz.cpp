// The JSON reader of the settings and version documents and the page-message decoder, over any
// bytes: no crash, no hang, nesting no deeper than the reader's limit, and the same values as a
// second, independent parser wherever both accept the text.
//
// Our reader differs from the second parser on purpose in a few places, and only there may the
// two disagree about accepting a text: it reads invalid UTF-8 and unpaired surrogate escapes as
// U+FFFD where the other refuses them, it refuses nesting deeper than its limit, and it does not
// skip a byte order mark. The other refuses a number beyond the range of a double; ours keeps
// every number as its literal. The other takes a NUL byte for the end of the text, so texts
// holding one are not compared. Objects are compared as the other parser keeps them: one value per
// key, the last one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "browserview/rpc.h"
#include "core/json.h"
#include "core/utf8.h"

namespace {

using core::JsonValue;
using Kind = core::JsonValue::Kind;

constexpr int kMaxDepth = 1000;  // the reader's own limit

[[noreturn]] void fail(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "%.*s\ninput (%zu bytes): %.*s\n", static_cast<int>(what.size()),
               what.data(), input.size(),
               static_cast<int>(std::min<std::size_t>(input.size(), 400)), input.data());
  std::abort();
}

int nesting(const JsonValue& value) {
  int deepest = 0;
  for (const JsonValue& item : value.items) deepest = std::max(deepest, nesting(item));
  for (const auto& member : value.members) deepest = std::max(deepest, nesting(member.second));
  return value.kind == Kind::array || value.kind == Kind::object ? deepest + 1 : 0;
}

bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const core::DecodedRune r = core::decodeRune(text);
    if (!r.valid) return false;
    text.remove_prefix(static_cast<std::size_t>(r.width));
  }
  return true;
}

bool sameValue(const JsonValue& a, const JsonValue& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text) return false;
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!sameValue(a.items[i], b.items[i])) return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].first != b.members[i].first) return false;
    if (!sameValue(a.members[i].second, b.members[i].second)) return false;
  }
  return true;
}

const JsonValue* lastMember(const JsonValue& object, std::string_view key) {
  const JsonValue* found = nullptr;
  for (const auto& [name, value] : object.members) {
    if (name == key) found = &value;
  }
  return found;
}

// Empty when our value and the other parser's agree, else where they part.
std::string difference(const JsonValue& ours, const nlohmann::json& theirs, const std::string& at) {
  switch (ours.kind) {
    case Kind::null:
      return theirs.is_null() ? "" : at + ": null";
    case Kind::boolean:
      return theirs.is_boolean() && theirs.get<bool>() == ours.boolean ? "" : at + ": boolean";
    case Kind::number:
      // Ours keeps the literal; the value it names is what both define.
      return theirs.is_number() && std::strtod(ours.text.c_str(), nullptr) == theirs.get<double>()
                 ? ""
                 : at + ": number " + ours.text;
    case Kind::string:
      return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.text
                 ? ""
                 : at + ": string";
    case Kind::array: {
      if (!theirs.is_array() || theirs.size() != ours.items.size()) return at + ": array";
      for (std::size_t i = 0; i < ours.items.size(); ++i) {
        std::string d = difference(ours.items[i], theirs[i], at + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
    case Kind::object: {
      if (!theirs.is_object()) return at + ": object";
      std::size_t distinct = 0;
      for (std::size_t i = 0; i < ours.members.size(); ++i) {
        const std::string& key = ours.members[i].first;
        if (lastMember(ours, key) != &ours.members[i].second) continue;  // a later one counts
        ++distinct;
        const auto found = theirs.find(key);
        if (found == theirs.end()) return at + ": key " + key + " missing";
        std::string d = difference(ours.members[i].second, *found, at + "." + key);
        if (!d.empty()) return d;
      }
      return distinct == theirs.size() ? "" : at + ": other keys";
    }
  }
  return at + ": kind";
}

bool hasNumberBeyondDouble(const JsonValue& value) {
  if (value.kind == Kind::number) return std::isinf(std::strtod(value.text.c_str(), nullptr));
  for (const JsonValue& item : value.items) {
    if (hasNumberBeyondDouble(item)) return true;
  }
  for (const auto& member : value.members) {
    if (hasNumberBeyondDouble(member.second)) return true;
  }
  return false;
}

bool startsWithByteOrderMark(std::string_view text) { return text.rfind("\xEF\xBB\xBF", 0) == 0; }

// A \u escape of a UTF-16 surrogate, paired or not: ours reads an unpaired one as U+FFFD.
bool hasSurrogateEscape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

void checkNesting(const core::Result<JsonValue>& value, std::string_view input) {
  if (value && nesting(*value) > kMaxDepth) fail("nesting beyond the limit", input);
}

void checkDocument(std::string_view input) {
  const core::Result<JsonValue> ours = core::parseJsonDocument(input);
  checkNesting(ours, input);
  if (input.find('\0') != std::string_view::npos) return;
  const nlohmann::json theirs =
      nlohmann::json::parse(input.begin(), input.end(), nullptr, /*allow_exceptions=*/false);
  const bool theyAccept = !theirs.is_discarded();

  if (!ours) {
    if (theyAccept && ours.error().message() != "exceeded max depth" &&
        !startsWithByteOrderMark(input)) {
      fail("refused by our reader only: " + ours.error().message(), input);
    }
    return;
  }
  if (!theyAccept) {
    if (validUtf8(input) && !hasSurrogateEscape(input) && !hasNumberBeyondDouble(*ours)) {
      fail("accepted by our reader only", input);
    }
    return;
  }
  const std::string d = difference(*ours, theirs, "$");
  if (!d.empty()) fail("the parsers disagree at " + d, input);
}

void checkFirstValue(std::string_view input) {
  const core::Result<JsonValue> whole = core::parseJsonDocument(input);
  const core::Result<JsonValue> first = core::parseFirstJsonValue(input);
  checkNesting(first, input);
  if (!whole) return;
  if (!first || !sameValue(*first, *whole))
    fail("the first value differs from the document", input);
  // Whatever follows a value is not looked at; "]" never continues one.
  const std::string followed = std::string(input) + "]x";
  const core::Result<JsonValue> before = core::parseFirstJsonValue(followed);
  if (!before || !sameValue(*before, *whole)) fail("what follows the value changed it", input);
}

// Keys compared without regard to case, ASCII only: the fields here have no other letters.
std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

void checkTextFields(std::string_view input) {
  const core::Result<JsonValue> document = core::parseJsonDocument(input);
  if (!document) return;
  std::string server = "-", version = "-";
  const core::MaybeError error =
      core::decodeTextFields(*document, {{"server", &server}, {"version", &version}});
  if (document->kind != Kind::object) {
    if (error.failed() != (document->kind != Kind::null))
      fail("text fields of a non-object", input);
    if (server != "-" || version != "-") fail("text fields set from a non-object", input);
    return;
  }
  for (const auto& [key, value] : document->members) {
    for (char c : key) {
      if (static_cast<unsigned char>(c) >= 0x80) return;  // beyond what is compared here
    }
  }
  // Each field: the last text among the members of its key in any letter case.
  std::string expectedServer = "-", expectedVersion = "-";
  bool expectedError = false;
  for (const auto& [key, value] : document->members) {
    const std::string lower = lowerAscii(key);
    std::string* target = lower == "server"    ? &expectedServer
                          : lower == "version" ? &expectedVersion
                                               : nullptr;
    if (target == nullptr || value.kind == Kind::null) continue;
    if (value.kind == Kind::string) {
      *target = value.text;
    } else {
      expectedError = true;
    }
  }
  if (server != expectedServer || version != expectedVersion ||
      error.failed() != expectedError) {
    fail("text fields decoded otherwise", input);
  }
}

void checkPageMessage(std::string_view input) {
  const core::Result<browserview::rpc::Call> call = browserview::rpc::parseCall(input);
  if (!call) return;
  const core::Result<JsonValue> document = core::parseJsonDocument(input);
  if (!document || document->kind != Kind::object) fail("a call from no JSON object", input);
  const JsonValue* id = lastMember(*document, "id");
  const JsonValue* name = lastMember(*document, "name");
  const JsonValue* args = lastMember(*document, "args");
  const JsonValue* doc = lastMember(*document, "doc");
  if (id == nullptr || id->kind != Kind::number || id->text != std::to_string(call->id) ||
      call->id > (std::uint64_t{1} << 53) - 1) {
    fail("the call id is not the message's", input);
  }
  if (name == nullptr || name->kind != Kind::string || name->text != call->name) {
    fail("the function name is not the message's", input);
  }
  if (args == nullptr || args->kind != Kind::array || args->items.size() != call->args.size()) {
    fail("the arguments are not the message's", input);
  }
  for (std::size_t i = 0; i < call->args.size(); ++i) {
    if (!sameValue(args->items[i], call->args[i])) fail("an argument is not the message's", input);
  }
  if (call->document != (doc == nullptr ? "" : doc->text) || call->document.size() > 64) {
    fail("the document id is not the message's", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkDocument(input);
  checkFirstValue(input);
  checkTextFields(input);
  checkPageMessage(input);
  return 0;
}
