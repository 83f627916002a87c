// Linux: verifyP256 of document_signature.h over libcrypto.

#include <memory>
#include <string>

#include "update/document_signature.h"
#include "update/libraries_linux.h"

namespace update {
namespace {

// Every call below runs under verifyP256 once it found the libraries.
const linux_libraries::Libraries& lib() { return *linux_libraries::libraries(); }

struct KeyFree {
  void operator()(EVP_PKEY* key) const { lib().EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_PKEY_CTX* context) const { lib().EVP_PKEY_CTX_free(context); }
};
struct SignatureFree {
  void operator()(ECDSA_SIG* signature) const { lib().ECDSA_SIG_free(signature); }
};

// The key as libcrypto reads it: the SubjectPublicKeyInfo around the point.
std::unique_ptr<EVP_PKEY, KeyFree> keyOf(const P256PublicKey& key) {
  static constexpr unsigned char kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  std::basic_string<unsigned char> der(kPrefix, sizeof kPrefix);
  der.append(key.point.begin(), key.point.end());
  const unsigned char* at = der.data();
  return std::unique_ptr<EVP_PKEY, KeyFree>(
      lib().d2i_PUBKEY(nullptr, &at, static_cast<long>(der.size())));
}

// libcrypto takes the DER form; it is made anew from r and s, so that what is verified is
// exactly what the strict parser accepted.
std::basic_string<unsigned char> derOf(const std::array<std::uint8_t, 64>& rs) {
  std::unique_ptr<ECDSA_SIG, SignatureFree> signature(lib().ECDSA_SIG_new());
  if (!signature) return {};
  BIGNUM* r = lib().BN_bin2bn(rs.data(), 32, nullptr);
  BIGNUM* s = lib().BN_bin2bn(rs.data() + 32, 32, nullptr);
  if (r == nullptr || s == nullptr || lib().ECDSA_SIG_set0(signature.get(), r, s) != 1) {
    lib().BN_free(r);
    lib().BN_free(s);
    return {};
  }
  unsigned char* out = nullptr;
  const int length = lib().i2d_ECDSA_SIG(signature.get(), &out);
  if (length <= 0) return {};
  std::basic_string<unsigned char> der(out, static_cast<std::size_t>(length));
  lib().CRYPTO_free(out, OPENSSL_FILE, OPENSSL_LINE);
  return der;
}

}  // namespace

bool verifyP256(const P256PublicKey& key, const std::array<std::uint8_t, 32>& digest,
                const std::array<std::uint8_t, 64>& signature) {
  // Without libcrypto no signature is good.
  if (linux_libraries::libraries() == nullptr) return false;
  const std::unique_ptr<EVP_PKEY, KeyFree> publicKey = keyOf(key);
  const std::basic_string<unsigned char> der = derOf(signature);
  if (!publicKey || der.empty()) return false;
  const std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(
      lib().EVP_PKEY_CTX_new(publicKey.get(), nullptr));
  return context && lib().EVP_PKEY_verify_init(context.get()) == 1 &&
         lib().EVP_PKEY_CTX_set_signature_md(context.get(), lib().EVP_sha256()) == 1 &&
         lib().EVP_PKEY_verify(context.get(), der.data(), der.size(), digest.data(),
                               digest.size()) == 1;
}

}  // namespace update
