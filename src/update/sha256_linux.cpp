// Linux: the update's SHA-256 (newPlatformSha256, self_update.h) over libcrypto.

#include <openssl/evp.h>

#include "update/self_update.h"

namespace update {
namespace {

class LibcryptoSha256 : public Sha256 {
 public:
  LibcryptoSha256() : context_(EVP_MD_CTX_new()) {
    ok_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
  }
  ~LibcryptoSha256() override { EVP_MD_CTX_free(context_); }
  LibcryptoSha256(const LibcryptoSha256&) = delete;
  LibcryptoSha256& operator=(const LibcryptoSha256&) = delete;

  void add(std::string_view data) override {
    ok_ = ok_ && EVP_DigestUpdate(context_, data.data(), data.size()) == 1;
  }
  std::optional<std::array<std::uint8_t, 32>> finish() override {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != 32) {
      return std::nullopt;
    }
    return digest;
  }

 private:
  EVP_MD_CTX* context_;
  bool ok_ = false;
};

}  // namespace

std::unique_ptr<Sha256> newPlatformSha256() { return std::make_unique<LibcryptoSha256>(); }

}  // namespace update
