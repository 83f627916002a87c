#include "update/document_signature.h"

#include <algorithm>
#include <memory>

#include "core/ascii.h"
#include "core/base64.h"
#include "update/self_update.h"

namespace update {
namespace {

// SubjectPublicKeyInfo of an uncompressed P-256 key, up to the point: SEQUENCE { SEQUENCE {
// id-ecPublicKey, prime256v1 }, BIT STRING (no unused bits) 04 x y }.
constexpr std::string_view kP256KeyPrefix(
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00\x04",
    27);

// One DER INTEGER at `at`, positive and minimal, of at most 32 bytes of value; `at` moves past
// it.
bool readInteger(std::string_view der, std::size_t& at, std::uint8_t* out32) {
  if (der.size() - at < 2 || der[at] != 0x02) return false;
  const std::size_t length = static_cast<unsigned char>(der[at + 1]);
  at += 2;
  // Short-form lengths only: 33 bytes at most, and a long form would not be minimal.
  if (length == 0 || length > 33 || der.size() - at < length) return false;
  std::string_view value = der.substr(at, length);
  at += length;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(value[i]); };
  if ((byte(0) & 0x80) != 0) return false;  // negative
  if (byte(0) == 0) {
    if (length == 1 || (byte(1) & 0x80) == 0) return false;  // zero, or not minimal
    value.remove_prefix(1);
  }
  if (value.size() > 32) return false;
  std::fill(out32, out32 + 32, 0);
  std::copy(value.begin(), value.end(), out32 + (32 - value.size()));
  return true;
}

}  // namespace

core::Result<P256PublicKey> parseUpdateKey(std::string_view base64) {
  const core::Result<std::string> der = core::decodeBase64(base64);
  if (!der || der->size() != kP256KeyPrefix.size() + 64 ||
      std::string_view(*der).substr(0, kP256KeyPrefix.size()) != kP256KeyPrefix) {
    return core::Error("kein öffentlicher P-256-Schlüssel");
  }
  P256PublicKey key;
  std::copy(der->begin() + kP256KeyPrefix.size(), der->end(), key.point.begin());
  return key;
}

std::optional<std::array<std::uint8_t, 64>> parseDerSignature(std::string_view der) {
  // SEQUENCE of two INTEGERs of at most 33 bytes each: 70 bytes of content at most.
  if (der.size() < 2 || der[0] != 0x30) return std::nullopt;
  const std::size_t length = static_cast<unsigned char>(der[1]);
  if (length > 70 || der.size() != 2 + length) return std::nullopt;
  std::array<std::uint8_t, 64> rs{};
  std::size_t at = 2;
  if (!readInteger(der, at, rs.data()) || !readInteger(der, at, rs.data() + 32) ||
      at != der.size()) {
    return std::nullopt;
  }
  const auto zero = [](const std::uint8_t* half) {
    return std::all_of(half, half + 32, [](std::uint8_t b) { return b == 0; });
  };
  if (zero(rs.data()) || zero(rs.data() + 32)) return std::nullopt;
  return rs;
}

std::optional<std::uint64_t> parseReleaseNumber(std::string_view text) {
  if (text.empty() || text.size() > 19 || (text[0] == '0' && text.size() > 1)) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

// tools/release/release.py (signed_text) signs these same bytes: change both together.
std::string signedDocumentText(std::string_view platform, std::string_view version,
                               std::string_view sha256, std::string_view release) {
  std::string text;
  text.append(platform).append("\n").append(version).append("\n");
  for (const char c : sha256) text += core::asciiLower(c);
  text.append("\n").append(release).append("\n");
  return text;
}

core::MaybeError checkDocumentSignature(const P256PublicKey& key, std::string_view platform,
                                        std::string_view version, std::string_view sha256,
                                        std::string_view release,
                                        std::string_view signatureBase64) {
  const core::Error refused("die Signatur des Versionsdokuments ist ungültig");
  const core::Result<std::string> der = core::decodeBase64(signatureBase64);
  if (!der) return refused;
  const std::optional<std::array<std::uint8_t, 64>> rs = parseDerSignature(*der);
  if (!rs) return refused;
  const std::unique_ptr<Sha256> hash = newPlatformSha256();
  hash->add(signedDocumentText(platform, version, sha256, release));
  const std::optional<std::array<std::uint8_t, 32>> digest = hash->finish();
  if (!digest || !verifyP256(key, *digest, *rs)) return refused;
  return std::nullopt;
}

}  // namespace update
