#pragma once
// Linux: the functions of libcurl and OpenSSL (libcrypto, libssl) that the update's transport,
// hash and signature check call: http_linux.cpp, sha256_linux.cpp and ecdsa_linux.cpp. The
// Windows side uses WinHTTP and CNG (bcrypt_win.h).

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace update::linux_libraries {

// The program does not link these libraries: with their own dependencies they are a dozen
// libraries that the dynamic loader would map and whose symbols it would look up at every start,
// before the display opens (about 5 ms). They are loaded when the update first needs them, on
// the update's thread, while the display thread opens GTK. Members are named without the
// library's prefix where curl's headers define the function's name as a macro.
struct Libraries {
  decltype(&::curl_global_init) globalInit;
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_easy_reset) easyReset;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_getinfo) easyGetinfo;
  decltype(&::curl_easy_strerror) easyStrerror;
  decltype(&::curl_multi_init) multiInit;
  decltype(&::curl_multi_cleanup) multiCleanup;
  decltype(&::curl_multi_add_handle) multiAddHandle;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle;
  decltype(&::curl_multi_perform) multiPerform;
  decltype(&::curl_multi_poll) multiPoll;
  decltype(&::curl_multi_wakeup) multiWakeup;
  decltype(&::curl_multi_info_read) multiInfoRead;
  decltype(&::curl_multi_strerror) multiStrerror;

  decltype(&::SSL_CTX_get_cert_store) SSL_CTX_get_cert_store;
  decltype(&::X509_STORE_load_file) X509_STORE_load_file;
  decltype(&::X509_STORE_load_path) X509_STORE_load_path;

  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
  decltype(&::EVP_sha256) EVP_sha256;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;

  decltype(&::d2i_PUBKEY) d2i_PUBKEY;
  decltype(&::EVP_PKEY_free) EVP_PKEY_free;
  decltype(&::EVP_PKEY_CTX_new) EVP_PKEY_CTX_new;
  decltype(&::EVP_PKEY_CTX_free) EVP_PKEY_CTX_free;
  decltype(&::EVP_PKEY_verify_init) EVP_PKEY_verify_init;
  decltype(&::EVP_PKEY_CTX_set_signature_md) EVP_PKEY_CTX_set_signature_md;
  decltype(&::EVP_PKEY_verify) EVP_PKEY_verify;
  decltype(&::ECDSA_SIG_new) ECDSA_SIG_new;
  decltype(&::ECDSA_SIG_free) ECDSA_SIG_free;
  decltype(&::ECDSA_SIG_set0) ECDSA_SIG_set0;
  decltype(&::i2d_ECDSA_SIG) i2d_ECDSA_SIG;
  decltype(&::BN_bin2bn) BN_bin2bn;
  decltype(&::BN_free) BN_free;
  decltype(&::CRYPTO_free) CRYPTO_free;
};

// Loads the libraries on the first call (any thread; later calls wait for it). Null when one
// of them or one of its functions is missing; loadError() then says which, in the loader's words.
const Libraries* libraries();
const std::string& loadError();

}  // namespace update::linux_libraries
