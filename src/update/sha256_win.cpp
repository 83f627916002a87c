#include "core/win32_win.h"
// After windows.h:
#include <bcrypt.h>

#include <algorithm>

#include "update/self_update.h"

namespace update {
namespace {

struct BcryptApi {
  decltype(&::BCryptOpenAlgorithmProvider) openAlgorithm;
  decltype(&::BCryptCloseAlgorithmProvider) closeAlgorithm;
  decltype(&::BCryptCreateHash) createHash;
  decltype(&::BCryptHashData) hashData;
  decltype(&::BCryptFinishHash) finishHash;
  decltype(&::BCryptDestroyHash) destroyHash;

  bool complete() const {
    return openAlgorithm && closeAlgorithm && createHash && hashData && finishHash && destroyHash;
  }
};

const BcryptApi& bcrypt() {
  static const BcryptApi api = [] {
    const wchar_t* dll = L"bcrypt.dll";
    using core::win::systemFunction;
    return BcryptApi{systemFunction<decltype(&::BCryptOpenAlgorithmProvider)>(
                         dll, "BCryptOpenAlgorithmProvider"),
                     systemFunction<decltype(&::BCryptCloseAlgorithmProvider)>(
                         dll, "BCryptCloseAlgorithmProvider"),
                     systemFunction<decltype(&::BCryptCreateHash)>(dll, "BCryptCreateHash"),
                     systemFunction<decltype(&::BCryptHashData)>(dll, "BCryptHashData"),
                     systemFunction<decltype(&::BCryptFinishHash)>(dll, "BCryptFinishHash"),
                     systemFunction<decltype(&::BCryptDestroyHash)>(dll, "BCryptDestroyHash")};
  }();
  return api;
}

// SHA-256 over CNG. Without a usable provider there is no digest, and no download matches.
class CngSha256 : public Sha256 {
 public:
  CngSha256() {
    const BcryptApi& api = bcrypt();
    if (!api.complete()) return;
    if (api.openAlgorithm(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      algorithm_ = nullptr;
      return;
    }
    if (api.createHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) != 0) hash_ = nullptr;
  }
  ~CngSha256() override {
    if (hash_ != nullptr) bcrypt().destroyHash(hash_);
    if (algorithm_ != nullptr) bcrypt().closeAlgorithm(algorithm_, 0);
  }
  CngSha256(const CngSha256&) = delete;
  CngSha256& operator=(const CngSha256&) = delete;

  void add(std::string_view data) override {
    while (hash_ != nullptr && !data.empty()) {
      const ULONG piece = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
      if (bcrypt().hashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), piece,
                            0) != 0) {
        failed_ = true;
      }
      data.remove_prefix(piece);
    }
  }
  std::optional<std::array<std::uint8_t, 32>> finish() override {
    std::array<std::uint8_t, 32> digest{};
    if (hash_ == nullptr || failed_ ||
        bcrypt().finishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) {
      return std::nullopt;
    }
    return digest;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Sha256> newPlatformSha256() { return std::make_unique<CngSha256>(); }

}  // namespace update
