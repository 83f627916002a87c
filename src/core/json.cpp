/*
 * Reads JSON text into a tree of JsonValue, fills named text fields from such a tree, and writes
 * strings back as JSON literals. Parser is a recursive descent over one string view: value() looks
 * at the next character and hands over to the matching method, and arrays and objects call value()
 * again for their contents. Errors travel up as Result values, and the first syntax error ends the
 * parse. decodeTextFields works on the finished tree and is more lenient, carrying on after a
 * member of the wrong type.
 */
#include "core/json.h"

#include "core/ascii.h"
#include "core/format.h"
#include "core/utf8.h"

namespace core {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

namespace {

// Deep enough for any document we read, shallow enough for a 1 MiB thread stack.
constexpr int kMaxDepth = 1000;

// Each parsing method starts with pos_ on the first character of its construct and, on success,
// leaves it just past the last one. On an invalid character pos_ rests on the byte that the
// message will quote. The text is only viewed, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<JsonValue> value(int depth) {
    skipWhitespace();
    if (atEnd()) return syntaxError("unexpected end of JSON input");
    const char c = text_[pos_];
    // depth counts the enclosing containers. The outermost has depth 0, so 1000 nested levels pass
    // and the next one fails; plain values are not limited.
    if ((c == '{' || c == '[') && depth >= kMaxDepth) return Error("exceeded max depth");
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      Result<std::string> s = string();
      if (!s) return s.error();
      JsonValue v;
      v.kind = JsonValue::Kind::string;
      v.text = std::move(*s);
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    // Only the prefix is compared, so "truex" gives true here and leaves the x for the caller to
    // refuse.
    if (literal("true")) return boolean(true);
    if (literal("false")) return boolean(false);
    if (literal("null")) return JsonValue{};
    return invalidCharacter("looking for beginning of value");
  }

  void skipWhitespace() {
    while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                        text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool atEnd() const { return pos_ >= text_.size(); }
  // Reads the byte at pos_, so callers must rule out the end of the text first.
  Error invalidCharacter(std::string_view context) const {
    return Error(format("invalid character %q %s", std::string_view(&text_[pos_], 1), context));
  }

 private:
  Error syntaxError(std::string_view what) const { return Error(std::string(what)); }

  static JsonValue boolean(bool b) {
    JsonValue v;
    v.kind = JsonValue::Kind::boolean;
    v.boolean = b;
    return v;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool digit() const { return !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  // Checks the grammar but converts nothing: the digits are kept as written, so no precision is
  // lost and no number can overflow.
  Result<JsonValue> number() {
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (!digit())
      return atEnd() ? syntaxError("unexpected end of JSON input")
                     : invalidCharacter("in numeric literal");
    // A leading zero stands alone. In "012" the number ends after the 0, and the 1 is left over as
    // an unexpected character for the caller.
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!atEnd() && text_[pos_] == '.') {
      ++pos_;
      if (!digit())
        return atEnd() ? syntaxError("unexpected end of JSON input")
                       : invalidCharacter("after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (!atEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!atEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digit())
        return atEnd() ? syntaxError("unexpected end of JSON input")
                       : invalidCharacter("in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    JsonValue v;
    v.kind = JsonValue::Kind::number;
    v.text = std::string(text_.substr(start, pos_ - start));
    return v;
  }

  // Returns -1 both for a non-hexadecimal character and for fewer than four characters left. It
  // does not move pos_.
  int hex4(size_t at) const {
    if (at + 4 > text_.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const int d = hexDigitValue(text_[i]);
      if (d < 0) return -1;
      value = value * 16 + d;
    }
    return value;
  }

  Result<std::string> string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (atEnd()) return syntaxError("unexpected end of JSON input");
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return invalidCharacter("in string literal");
      if (c == '\\') {
        if (pos_ + 1 >= text_.size()) return syntaxError("unexpected end of JSON input");
        const char e = text_[pos_ + 1];
        pos_ += 2;
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            int unit = hex4(pos_);
            if (unit < 0) {
              // Steps back onto the u, which is certain to exist even when the text ends right
              // after it, so the message can quote a byte.
              --pos_;
              return invalidCharacter("in \\u hexadecimal character escape");
            }
            pos_ += 4;
            char32_t rune = static_cast<char32_t>(unit);
            if (unit >= 0xD800 && unit <= 0xDFFF) {
              rune = kReplacementChar;
              // A surrogate counts only as a high one directly followed by an escaped low one.
              // Otherwise it becomes the replacement character, and an escape after it is not
              // consumed but decoded by itself in the next round.
              const int low = text_.substr(pos_, 2) == "\\u" ? hex4(pos_ + 2) : -1;
              if (unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                rune = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                       (static_cast<char32_t>(low) - 0xDC00);
                pos_ += 6;
              }
            }
            appendUtf8(out, rune);
            break;
          }
          default:
            --pos_;
            return invalidCharacter("in string escape code");
        }
        continue;
      }
      // Bytes outside escapes are checked too: a valid sequence is copied whole, an invalid one
      // becomes the replacement character instead of failing the parse.
      const DecodedRune r = decodeRune(text_.substr(pos_));
      if (r.valid) {
        out.append(text_.substr(pos_, r.width));
      } else {
        appendUtf8(out, kReplacementChar);
      }
      pos_ += r.width;
    }
  }

  Result<JsonValue> array(int depth) {
    ++pos_;
    JsonValue v;
    v.kind = JsonValue::Kind::array;
    skipWhitespace();
    if (!atEnd() && text_[pos_] == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
      // A value must follow each comma, so "[1,]" fails with the closing bracket as the invalid
      // character.
      Result<JsonValue> item = value(depth + 1);
      if (!item) return item.error();
      v.items.push_back(std::move(*item));
      skipWhitespace();
      if (atEnd()) return syntaxError("unexpected end of JSON input");
      if (text_[pos_] == ']') {
        ++pos_;
        return v;
      }
      if (text_[pos_] != ',') return invalidCharacter("after array element");
      ++pos_;
    }
  }

  Result<JsonValue> object(int depth) {
    ++pos_;
    JsonValue v;
    v.kind = JsonValue::Kind::object;
    skipWhitespace();
    if (!atEnd() && text_[pos_] == '}') {
      ++pos_;
      return v;
    }
    for (;;) {
      skipWhitespace();
      if (atEnd()) return syntaxError("unexpected end of JSON input");
      if (text_[pos_] != '"') return invalidCharacter("looking for beginning of object key string");
      Result<std::string> key = string();
      if (!key) return key.error();
      skipWhitespace();
      if (atEnd()) return syntaxError("unexpected end of JSON input");
      if (text_[pos_] != ':') return invalidCharacter("after object key");
      ++pos_;
      Result<JsonValue> member = value(depth + 1);
      if (!member) return member.error();
      // Repeated keys are all kept, in the order of the text; which one counts is left to the
      // reader of the tree.
      v.members.emplace_back(std::move(*key), std::move(*member));
      skipWhitespace();
      if (atEnd()) return syntaxError("unexpected end of JSON input");
      if (text_[pos_] == '}') {
        ++pos_;
        return v;
      }
      if (text_[pos_] != ',') return invalidCharacter("after object key:value pair");
      ++pos_;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Simple case folding, enough for ASCII keys: the ASCII letters, plus the two non-ASCII
// characters that fold to one (U+017F long s, U+212A Kelvin sign).
char32_t foldRune(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + ('a' - 'A');
  if (r == 0x017F) return 's';
  if (r == 0x212A) return 'k';
  return r;
}

// Compares code point by code point, since equal names can differ in byte length: the Kelvin sign
// takes three bytes and matches a one-byte k.
bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const DecodedRune ra = decodeRune(a), rb = decodeRune(b);
    if (foldRune(ra.rune) != foldRune(rb.rune)) return false;
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
  }
  return a.empty() && b.empty();
}

const char* kindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return "bool";
    case JsonValue::Kind::number:
      return "number";
    case JsonValue::Kind::string:
      return "string";
    case JsonValue::Kind::array:
      return "array";
    case JsonValue::Kind::object:
      return "object";
  }
  return "value";
}

}  // namespace

Result<JsonValue> parseJsonDocument(std::string_view text) {
  Parser parser(text);
  Result<JsonValue> value = parser.value(0);
  if (!value) return value;
  // Blanks may follow the value; anything else makes the whole document an error, unlike in
  // parseFirstJsonValue, which ignores what comes after.
  parser.skipWhitespace();
  if (!parser.atEnd()) return parser.invalidCharacter("after top-level value");
  return value;
}

Result<JsonValue> parseFirstJsonValue(std::string_view text) { return Parser(text).value(0); }

MaybeError decodeTextFields(const JsonValue& value, std::initializer_list<JsonTextField> fields) {
  // A null document counts as one without members: it succeeds and leaves the targets untouched.
  if (value.kind == JsonValue::Kind::null) return std::nullopt;
  if (value.kind != JsonValue::Kind::object) {
    return Error(format("json: cannot unmarshal %s into an object", kindName(value.kind)));
  }
  MaybeError firstError;
  // Members are handled in text order, so of repeated keys the last string wins. Since later
  // members are still stored after a type error, targets may have changed even when an error is
  // returned.
  for (const auto& [key, member] : value.members) {
    const JsonTextField* field = nullptr;
    for (const JsonTextField& f : fields) {
      if (f.key == key) field = &f;
    }
    // Case is ignored only when no field has exactly this key, so fields that differ in case alone
    // stay distinct.
    if (field == nullptr) {
      for (const JsonTextField& f : fields) {
        if (equalFold(f.key, key)) {
          field = &f;
          break;
        }
      }
    }
    // Unknown keys are ignored, and a null member keeps what its target already holds.
    if (field == nullptr || member.kind == JsonValue::Kind::null) continue;
    if (member.kind != JsonValue::Kind::string) {
      if (!firstError.failed()) {
        firstError = Error(format("json: cannot unmarshal %s into field %s of type string",
                                  kindName(member.kind), field->key));
      }
      continue;
    }
    *field->target = member.text;
  }
  return firstError;
}

std::string encodeJsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const DecodedRune r = decodeRune(text);
    // For a multi-byte character this is the lead byte, 0x80 or above, so none of the ASCII tests
    // below can match it.
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (!r.valid) {
      out += "\\ufffd";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      appendHexByte(out, c, false);
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      // These two separators are legal in JSON strings but ended a line in older JavaScript, where
      // they would break a string literal.
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(0, r.width));
    }
    text.remove_prefix(r.width);
  }
  out += '"';
  return out;
}

}  // namespace core
