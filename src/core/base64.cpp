#include "core/base64.h"

#include <array>
#include <cstdint>

#include "core/format.h"

namespace core {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

// The fast path's tables: each character's six bits already at their place in a group of four,
// and every bit set for a character outside the alphabet.
constexpr std::array<std::uint32_t, 256> makeShiftedTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t i = 0; i < 256; ++i) {
    table[i] = kDecode[i] == kInvalid ? 0xFFFFFFFFu : std::uint32_t{kDecode[i]} << shift;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kShift18 = makeShiftedTable(18);
constexpr std::array<std::uint32_t, 256> kShift12 = makeShiftedTable(12);
constexpr std::array<std::uint32_t, 256> kShift6 = makeShiftedTable(6);
constexpr std::array<std::uint32_t, 256> kShift0 = makeShiftedTable(0);

Error corrupt(std::size_t position) {
  return Error(format("illegal base64 data at input byte %d", position));
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// Decodes the group of four that starts at `si`, skipping line breaks, and handles padding and
// the end of the text. Writes up to three bytes to `out` and returns how many; `si` moves past
// what was read. The page sees the error positions, so they follow fixed rules: a group cut
// short by the end of the text is reported at the end less the characters it holds.
Result<int> decodeGroup(std::string_view src, std::size_t& si, unsigned char* out) {
  std::uint8_t group[4] = {0, 0, 0, 0};
  int length = 4;
  for (int j = 0; j < 4; ++j) {
    if (si == src.size()) {
      if (j == 0) return 0;
      return corrupt(si - static_cast<std::size_t>(j));
    }
    const char in = src[si++];
    const std::uint8_t value = kDecode[static_cast<unsigned char>(in)];
    if (value != kInvalid) {
      group[j] = value;
      continue;
    }
    if (isLineBreak(in)) {
      --j;
      continue;
    }
    if (in != '=' || j < 2) return corrupt(si - 1);
    if (j == 2) {
      // A single '=' after two characters must be followed by a second one.
      while (si < src.size() && isLineBreak(src[si])) ++si;
      if (si == src.size()) return corrupt(src.size());
      if (src[si] != '=') return corrupt(si - 1);
      ++si;
    }
    while (si < src.size() && isLineBreak(src[si])) ++si;
    if (si < src.size()) return corrupt(si);  // something after the padding
    length = j;
    break;
  }
  const std::uint32_t value = std::uint32_t{group[0]} << 18 | std::uint32_t{group[1]} << 12 |
                              std::uint32_t{group[2]} << 6 | std::uint32_t{group[3]};
  out[0] = static_cast<unsigned char>(value >> 16);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value);
  return length - 1;
}

}  // namespace

Result<std::string> decodeBase64(std::string_view src) {
  std::string decoded((src.size() + 3) / 4 * 3, '\0');
  auto* out = reinterpret_cast<unsigned char*>(decoded.data());
  const auto* in = reinterpret_cast<const unsigned char*>(src.data());
  std::size_t n = 0;
  std::size_t si = 0;
  while (si < src.size()) {
    // The common case: whole groups of alphabet characters, eight at a time.
    while (src.size() - si >= 8) {
      const unsigned char* p = in + si;
      const std::uint32_t a = kShift18[p[0]] | kShift12[p[1]] | kShift6[p[2]] | kShift0[p[3]];
      const std::uint32_t b = kShift18[p[4]] | kShift12[p[5]] | kShift6[p[6]] | kShift0[p[7]];
      if ((a | b) & 0x80000000u) break;
      unsigned char* o = out + n;
      o[0] = static_cast<unsigned char>(a >> 16);
      o[1] = static_cast<unsigned char>(a >> 8);
      o[2] = static_cast<unsigned char>(a);
      o[3] = static_cast<unsigned char>(b >> 16);
      o[4] = static_cast<unsigned char>(b >> 8);
      o[5] = static_cast<unsigned char>(b);
      n += 6;
      si += 8;
    }
    if (si == src.size()) break;
    Result<int> written = decodeGroup(src, si, out + n);
    if (!written) return written.error();
    n += static_cast<std::size_t>(*written);
  }
  decoded.resize(n);
  return decoded;
}

}  // namespace core
