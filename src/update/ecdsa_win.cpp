// Windows: verifyP256 of document_signature.h over CNG (bcrypt_win.h).

#include <cstring>
#include <vector>

#include "update/bcrypt_win.h"
#include "update/document_signature.h"

namespace update {
namespace {

using win::bcrypt;
using win::BcryptApi;

struct KeyDestroy {
  void operator()(BCRYPT_KEY_HANDLE handle) const { bcrypt().destroyKey(handle); }
};

// BCRYPT_ECCPUBLIC_BLOB: the header (magic "ECS1", 32-byte coordinates), then x and y.
constexpr ULONG kP256PublicMagic = 0x31534345;

}  // namespace

bool verifyP256(const P256PublicKey& key, const std::array<std::uint8_t, 32>& digest,
                const std::array<std::uint8_t, 64>& signature) {
  const BcryptApi& api = bcrypt();
  if (!api.canVerify()) return false;
  BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
  if (api.openAlgorithm(&rawAlgorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0) {
    return false;
  }
  const win::OwnedAlgorithm algorithm(rawAlgorithm);
  std::vector<UCHAR> blob(2 * sizeof(ULONG) + key.point.size());
  const ULONG header[2] = {kP256PublicMagic, 32};
  std::memcpy(blob.data(), header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.point.data(), key.point.size());
  BCRYPT_KEY_HANDLE rawKey = nullptr;
  if (api.importKey(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &rawKey, blob.data(),
                    static_cast<ULONG>(blob.size()), 0) != 0) {
    return false;
  }
  const core::win::Owned<KeyDestroy, BCRYPT_KEY_HANDLE> publicKey(rawKey);
  // CNG takes r||s as it is; the digest is the SHA-256 of the signed text.
  return api.verify(publicKey.get(), nullptr, const_cast<PUCHAR>(digest.data()),
                    static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(signature.data()),
                    static_cast<ULONG>(signature.size()), 0) == 0;
}

}  // namespace update
