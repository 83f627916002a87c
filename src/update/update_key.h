#pragma once
// The key a build checks its version documents with, as its setting names it: none (documents
// are not signed), a readable P-256 key, or a text that is no key, which refuses every document
// rather than let any go unchecked.

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "update/document_signature.h"
#include "update/self_update.h"

namespace update {

class UpdateKey {
 public:
  // From the Base64 of the key's SubjectPublicKeyInfo; empty: no key.
  static UpdateKey fromSetting(std::string_view base64);

  // Whether documents must be signed (and so carry "signature" and "release").
  bool named() const { return state_ != State::none; }

  // Whether this build takes the document: without a key any; with one only a document signed
  // with it for this platform whose release number is greater than `ownRelease`.
  core::MaybeError admits(std::string_view platform, const versionInfo& info,
                          std::uint64_t ownRelease) const;

 private:
  enum class State { none, readable, unreadable };
  State state_ = State::none;
  P256PublicKey key_{};
};

}  // namespace update
