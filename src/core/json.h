#pragma once
// JSON with the exact rules of the documents the program reads and writes (the settings file,
// the server's version document): strict syntax, invalid UTF-8 and unpaired surrogates in
// strings read as U+FFFD, object members kept in order with duplicates.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace core {

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a string's decoded text, or a number's literal
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // Defined where JsonValue is complete: clang instantiates the members' (constexpr) special
  // functions eagerly and would otherwise find std::pair<std::string, JsonValue> incomplete.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();
};

// The text must hold exactly one value, with optional whitespace around it.
Result<JsonValue> parseJsonDocument(std::string_view text);
// The first value of the text; whatever follows it is not looked at.
Result<JsonValue> parseFirstJsonValue(std::string_view text);

// A text field of a record decoded from a JSON object.
struct JsonTextField {
  std::string_view key;
  std::string* target;
};
// Decodes an object into text fields: a member matches a key exactly or, failing that, without
// regard to case; later members overwrite earlier ones; null leaves a field as it is; members
// of other keys are ignored. A top-level null changes nothing. Any other value where an object
// or a text is expected is an error (the remaining members are still decoded).
MaybeError decodeTextFields(const JsonValue& value, std::initializer_list<JsonTextField> fields);

// A JSON string literal: " and \ escaped, \n \r \t \b \f, \u00XX for other control characters,
// < > & U+2028 U+2029 as \u escapes, each invalid UTF-8 byte as \ufffd.
std::string encodeJsonString(std::string_view text);

}  // namespace core
