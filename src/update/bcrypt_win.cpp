#include "update/bcrypt_win.h"

namespace update::win {

bool BcryptApi::canHash() const {
  return openAlgorithm && closeAlgorithm && createHash && hashData && finishHash && destroyHash;
}

bool BcryptApi::canVerify() const {
  return openAlgorithm && closeAlgorithm && importKey && destroyKey && verify;
}

const BcryptApi& bcrypt() {
  static const BcryptApi api = [] {
    const wchar_t* dll = L"bcrypt.dll";
    using core::win::systemFunction;
    return BcryptApi{
        systemFunction<decltype(&::BCryptOpenAlgorithmProvider)>(dll,
                                                                 "BCryptOpenAlgorithmProvider"),
        systemFunction<decltype(&::BCryptCloseAlgorithmProvider)>(dll,
                                                                  "BCryptCloseAlgorithmProvider"),
        systemFunction<decltype(&::BCryptCreateHash)>(dll, "BCryptCreateHash"),
        systemFunction<decltype(&::BCryptHashData)>(dll, "BCryptHashData"),
        systemFunction<decltype(&::BCryptFinishHash)>(dll, "BCryptFinishHash"),
        systemFunction<decltype(&::BCryptDestroyHash)>(dll, "BCryptDestroyHash"),
        systemFunction<decltype(&::BCryptImportKeyPair)>(dll, "BCryptImportKeyPair"),
        systemFunction<decltype(&::BCryptDestroyKey)>(dll, "BCryptDestroyKey"),
        systemFunction<decltype(&::BCryptVerifySignature)>(dll, "BCryptVerifySignature")};
  }();
  return api;
}

}  // namespace update::win
