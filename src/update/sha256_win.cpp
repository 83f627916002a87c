// Windows: the update's SHA-256 (newPlatformSha256, self_update.h) over CNG (bcrypt_win.h).

#include <algorithm>

#include "update/bcrypt_win.h"
#include "update/self_update.h"

namespace update {
namespace {

using win::bcrypt;
using win::BcryptApi;

struct HashDestroy {
  void operator()(BCRYPT_HASH_HANDLE handle) const { bcrypt().destroyHash(handle); }
};

// SHA-256 over CNG. Without a usable provider there is no digest, and no download matches.
class CngSha256 : public Sha256 {
 public:
  CngSha256() {
    const BcryptApi& api = bcrypt();
    if (!api.canHash()) return;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (api.openAlgorithm(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return;
    algorithm_.reset(algorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (api.createHash(algorithm_.get(), &hash, nullptr, 0, nullptr, 0, 0) == 0) hash_.reset(hash);
  }

  void add(std::string_view data) override {
    while (hash_.valid() && !data.empty()) {
      // CNG takes the length as a 32-bit ULONG, so long input goes in pieces of at most 1 GiB: 3
      // GiB takes three calls.
      const ULONG piece = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
      if (bcrypt().hashData(hash_.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                            piece, 0) != 0) {
        // Stays set for the object's life, since a digest that lacks one piece would be wrong even
        // if later pieces succeed.
        failed_ = true;
      }
      data.remove_prefix(piece);
    }
  }
  std::optional<std::array<std::uint8_t, 32>> finish() override {
    std::array<std::uint8_t, 32> digest{};
    if (!hash_.valid() || failed_ ||
        bcrypt().finishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0) !=
            0) {
      return std::nullopt;
    }
    return digest;
  }

 private:
  // The hash is destroyed before the algorithm it was made from.
  win::OwnedAlgorithm algorithm_;
  core::win::Owned<HashDestroy, BCRYPT_HASH_HANDLE> hash_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Sha256> newPlatformSha256() { return std::make_unique<CngSha256>(); }

}  // namespace update
