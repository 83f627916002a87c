#pragma once
// The signature of a version document: ECDSA over P-256 with SHA-256, made with the service's
// private key (openssl's DER form, in Base64) over the platform, the version, the program
// file's SHA-256 and the release number. With the streamed hash of the download it
// authenticates the file itself; the release number, which only grows from release to release,
// keeps a document of an earlier release from being served again.
// The check is checkDocumentSignature; verifyP256 is in ecdsa_linux.cpp (libcrypto) and
// ecdsa_win.cpp (CNG).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace update {

// The public key's point (x, then y, 32 bytes each, big-endian).
struct P256PublicKey {
  std::array<std::uint8_t, 64> point;
};

// The key as a build names it: the Base64 of its SubjectPublicKeyInfo, which is the text
// between the lines of the PEM file `openssl ec -pubout` writes (line breaks allowed). Only an
// uncompressed P-256 key is taken.
core::Result<P256PublicKey> parseUpdateKey(std::string_view base64);

// r then s, 32 bytes each, from a DER ECDSA-Sig-Value. Strict: minimal lengths and integers,
// nothing after the value, no value of more than 256 bits, neither zero.
std::optional<std::array<std::uint8_t, 64>> parseDerSignature(std::string_view der);

// A release number as the document writes it: decimal digits, 1 to 19 of them, no leading zero
// (a number of another spelling would be signed as another text).
std::optional<std::uint64_t> parseReleaseNumber(std::string_view text);

// The exact text that is signed:
// "<platform>\n<version>\n<sha256 in lower case>\n<release number>\n".
std::string signedDocumentText(std::string_view platform, std::string_view version,
                               std::string_view sha256, std::string_view release);

// An error unless `signatureBase64` is a valid signature of the key over the signed text.
core::MaybeError checkDocumentSignature(const P256PublicKey& key, std::string_view platform,
                                        std::string_view version, std::string_view sha256,
                                        std::string_view release, std::string_view signatureBase64);

// Verifies r||s over a SHA-256 digest with the system's library: ecdsa_linux.cpp (libcrypto) /
// ecdsa_win.cpp (CNG). False for a signature that does not verify and for any failure.
bool verifyP256(const P256PublicKey& key, const std::array<std::uint8_t, 32>& digest,
                const std::array<std::uint8_t, 64>& signature);

}  // namespace update
