/*
 * Upper-cases a UTF-8 name one code point at a time, by binary search in a table of letter runs;
 * bytes that do not decode are copied through.
 */
#include "core/case_fold.h"

#include <algorithm>
#include <iterator>

#include "core/utf8.h"

namespace core {
namespace {

struct CaseRun {
  char32_t first;
  char32_t last;
  int delta;
  int step;
};

constexpr CaseRun kCaseRuns[] = {
#include "core/case_table.inc"
};

char32_t upperCase(char32_t rune) {
  if (rune < 0x80) return rune >= 'a' && rune <= 'z' ? rune - 32 : rune;
  if (rune > 0xFFFF) return rune;
  // Finds the first run that starts beyond the rune, so the run before it is the only candidate.
  // The table must stay sorted by first.
  const auto* run = std::upper_bound(std::begin(kCaseRuns), std::end(kCaseRuns), rune,
                                     [](char32_t r, const CaseRun& c) { return r < c.first; });
  if (run == std::begin(kCaseRuns)) return rune;
  --run;
  // With first 0x100 and step 2, 0x102 takes the delta while 0x101 stays unchanged.
  if (rune > run->last || (rune - run->first) % static_cast<char32_t>(run->step) != 0) return rune;
  return static_cast<char32_t>(static_cast<int>(rune) + run->delta);
}

}  // namespace

std::string foldNameCase(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  while (!name.empty()) {
    const DecodedRune decoded = decodeRune(name);
    if (decoded.valid) {
      appendUtf8(folded, upperCase(decoded.rune));
    } else {
      folded.append(name.substr(0, static_cast<std::size_t>(decoded.width)));
    }
    name.remove_prefix(static_cast<std::size_t>(decoded.width));
  }
  return folded;
}

}  // namespace core
