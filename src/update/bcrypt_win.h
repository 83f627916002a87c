#pragma once
// The functions of bcrypt.dll (CNG) that the update's hash and signature check call:
// sha256_win.cpp and ecdsa_win.cpp. Windows only; the Linux side uses libcrypto.

#include "core/win32_win.h"
// After windows.h:
#include <bcrypt.h>

namespace update::win {

// The program does not link bcrypt, so its functions are resolved by name at first use, from
// the system folder only (core::win::systemFunction); each is null where the system lacks it.
struct BcryptApi {
  decltype(&::BCryptOpenAlgorithmProvider) openAlgorithm;
  decltype(&::BCryptCloseAlgorithmProvider) closeAlgorithm;
  decltype(&::BCryptCreateHash) createHash;
  decltype(&::BCryptHashData) hashData;
  decltype(&::BCryptFinishHash) finishHash;
  decltype(&::BCryptDestroyHash) destroyHash;
  decltype(&::BCryptImportKeyPair) importKey;
  decltype(&::BCryptDestroyKey) destroyKey;
  decltype(&::BCryptVerifySignature) verify;

  // Whether a hash, or a signature check, can be made with what the system has.
  bool canHash() const;
  bool canVerify() const;
};
const BcryptApi& bcrypt();

// Close an algorithm provider and destroy a key, for core::win::Owned.
struct AlgorithmClose {
  void operator()(BCRYPT_ALG_HANDLE handle) const { bcrypt().closeAlgorithm(handle, 0); }
};
using OwnedAlgorithm = core::win::Owned<AlgorithmClose, BCRYPT_ALG_HANDLE>;

}  // namespace update::win
