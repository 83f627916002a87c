/*
 * Escapes text for output, walking it one decodeRune step at a time. quote and escapeControls
 * share appendEscape but choose differently: quote escapes whatever the table of printable ranges
 * does not hold, while escapeControls tests a fixed set and copies the rest, invalid bytes
 * included.
 */
#include "core/quote.h"

#include <algorithm>
#include <iterator>

#include "core/ascii.h"
#include "core/utf8.h"

namespace core {
namespace {

struct RuneRange {
  char32_t first, last;
};

// The binary search in isPrintable needs these ranges in ascending order and without overlaps.
constexpr RuneRange kPrintable[] = {
#include "core/printable_table.inc"
};

void appendHex(std::string& out, unsigned long value, int digits) {
  // The highest digit comes first: 0x1B with two digits is shifted by 4 and then by 0, giving 1b.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigitsLower[(value >> shift) & 0xF];
  }
}

}  // namespace

bool isPrintable(char32_t rune) {
  // This finds the first range that starts after the rune, so only the range before it can contain
  // the rune. If there is none before it, the rune lies below the whole table.
  const auto* it =
      std::upper_bound(std::begin(kPrintable), std::end(kPrintable), rune,
                       [](char32_t r, const RuneRange& range) { return r < range.first; });
  return it != std::begin(kPrintable) && rune <= std::prev(it)->last;
}

namespace {

// The escape of a character that is not printed as it is, in the form of %q.
void appendEscape(std::string& out, char32_t rune) {
  switch (rune) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    default:
      if (rune < 0x20 || rune == 0x7F) {
        out += "\\x";
        appendHex(out, rune, 2);
      } else if (rune < 0x10000) {
        out += "\\u";
        appendHex(out, rune, 4);
      } else {
        out += "\\U";
        appendHex(out, rune, 8);
      }
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const DecodedRune r = decodeRune(text);
    if (!r.valid) {
      // The byte itself is written, not the U+FFFD held in r.rune, so a stray 0xFF stays
      // recognisable as \xff.
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (r.rune == '"' || r.rune == '\\') {
      out += '\\';
      out += static_cast<char>(r.rune);
    } else if (isPrintable(r.rune)) {
      out.append(text.substr(0, r.width));
    } else {
      appendEscape(out, r.rune);
    }
    text.remove_prefix(r.width);
  }
  out += '"';
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune r = decodeRune(text);
    if (r.valid && (r.rune < 0x20 || r.rune == 0x7F || r.rune == 0x2028 || r.rune == 0x2029)) {
      appendEscape(out, r.rune);
    } else {
      out.append(text.substr(0, r.width));
    }
    text.remove_prefix(r.width);
  }
  return out;
}

}  // namespace core
