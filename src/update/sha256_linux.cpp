// Linux: the update's SHA-256 (newPlatformSha256, self_update.h) over libcrypto.

#include "update/libraries_linux.h"
#include "update/self_update.h"

namespace update {
namespace {

class LibcryptoSha256 : public Sha256 {
 public:
  // Without libcrypto every digest fails.
  LibcryptoSha256()
      : lib_(linux_libraries::libraries()),
        context_(lib_ != nullptr ? lib_->EVP_MD_CTX_new() : nullptr) {
    ok_ =
        context_ != nullptr && lib_->EVP_DigestInit_ex(context_, lib_->EVP_sha256(), nullptr) == 1;
  }
  ~LibcryptoSha256() override {
    if (context_ != nullptr) lib_->EVP_MD_CTX_free(context_);
  }
  LibcryptoSha256(const LibcryptoSha256&) = delete;
  LibcryptoSha256& operator=(const LibcryptoSha256&) = delete;

  void add(std::string_view data) override {
    ok_ = ok_ && lib_->EVP_DigestUpdate(context_, data.data(), data.size()) == 1;
  }
  std::optional<std::array<std::uint8_t, 32>> finish() override {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (!ok_ || lib_->EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != 32) {
      return std::nullopt;
    }
    return digest;
  }

 private:
  const linux_libraries::Libraries* const lib_;
  EVP_MD_CTX* context_;
  bool ok_ = false;
};

}  // namespace

std::unique_ptr<Sha256> newPlatformSha256() { return std::make_unique<LibcryptoSha256>(); }

}  // namespace update
