#include "update/update_key.h"

namespace update {

UpdateKey UpdateKey::fromSetting(std::string_view base64) {
  UpdateKey key;
  if (base64.empty()) return key;
  core::Result<P256PublicKey> parsed = parseUpdateKey(base64);
  key.state_ = parsed ? State::readable : State::unreadable;
  if (parsed) key.key_ = *parsed;
  return key;
}

core::MaybeError UpdateKey::admits(std::string_view platform, const versionInfo& info,
                                   std::uint64_t ownRelease) const {
  switch (state_) {
    case State::none:
      return std::nullopt;
    case State::unreadable:
      return core::Error("kein öffentlicher P-256-Schlüssel");
    case State::readable:
      break;
  }
  // The platform in the signed text keeps a document for another platform from being taken.
  core::MaybeError signature = checkDocumentSignature(key_, platform, info.Version, info.SHA256,
                                                      info.Release, info.Signature);
  if (signature.failed()) return signature;
  // Every document ever signed stays valid: only one of a later release than this build's may
  // replace it, so an old document served again cannot take the program back. An operator who
  // wants an older version signs it anew, with a fresh number.
  const std::optional<std::uint64_t> release = parseReleaseNumber(info.Release);
  if (!release || *release <= ownRelease) {
    return core::Error("das Versionsdokument ist älter als dieses Programm");
  }
  return std::nullopt;
}

}  // namespace update
