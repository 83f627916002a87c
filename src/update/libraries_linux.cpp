// Linux: libcurl and OpenSSL loaded on first use (libraries_linux.h).

#include "update/libraries_linux.h"

#include <dlfcn.h>

namespace update::linux_libraries {
namespace {

// The sonames of the versions the program is built against: curl's ABI 4, OpenSSL 3.
constexpr char kCurl[] = "libcurl.so.4";
constexpr char kSsl[] = "libssl.so.3";
constexpr char kCrypto[] = "libcrypto.so.3";

struct Loaded {
  Libraries functions{};
  bool complete = false;
  std::string error;
};

// Kept until the process ends, as linked libraries would be.
void* open(const char* soname, std::string& error) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error.empty()) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : soname;
  }
  return handle;
}

template <typename Function>
void find(void* library, const char* soname, const char* name, Function& function,
          std::string& error) {
  function = library != nullptr ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
  if (function == nullptr && library != nullptr && error.empty()) {
    error = std::string(soname) + ": " + name + " fehlt";
  }
}

Loaded load() {
  Loaded loaded;
  std::string& error = loaded.error;
  void* curl = open(kCurl, error);
  void* ssl = open(kSsl, error);
  void* crypto = open(kCrypto, error);
  Libraries& f = loaded.functions;
#define VESK_FIND(library, soname, member, name) find(library, soname, name, f.member, error)
  VESK_FIND(curl, kCurl, globalInit, "curl_global_init");
  VESK_FIND(curl, kCurl, easyInit, "curl_easy_init");
  VESK_FIND(curl, kCurl, easyCleanup, "curl_easy_cleanup");
  VESK_FIND(curl, kCurl, easyReset, "curl_easy_reset");
  VESK_FIND(curl, kCurl, easySetopt, "curl_easy_setopt");
  VESK_FIND(curl, kCurl, easyGetinfo, "curl_easy_getinfo");
  VESK_FIND(curl, kCurl, easyStrerror, "curl_easy_strerror");
  VESK_FIND(curl, kCurl, multiInit, "curl_multi_init");
  VESK_FIND(curl, kCurl, multiCleanup, "curl_multi_cleanup");
  VESK_FIND(curl, kCurl, multiAddHandle, "curl_multi_add_handle");
  VESK_FIND(curl, kCurl, multiRemoveHandle, "curl_multi_remove_handle");
  VESK_FIND(curl, kCurl, multiPerform, "curl_multi_perform");
  VESK_FIND(curl, kCurl, multiPoll, "curl_multi_poll");
  VESK_FIND(curl, kCurl, multiWakeup, "curl_multi_wakeup");
  VESK_FIND(curl, kCurl, multiInfoRead, "curl_multi_info_read");
  VESK_FIND(curl, kCurl, multiStrerror, "curl_multi_strerror");
  VESK_FIND(ssl, kSsl, SSL_CTX_get_cert_store, "SSL_CTX_get_cert_store");
#define VESK_FIND_CRYPTO(name) VESK_FIND(crypto, kCrypto, name, #name)
  VESK_FIND_CRYPTO(X509_STORE_load_file);
  VESK_FIND_CRYPTO(X509_STORE_load_path);
  VESK_FIND_CRYPTO(EVP_MD_CTX_new);
  VESK_FIND_CRYPTO(EVP_MD_CTX_free);
  VESK_FIND_CRYPTO(EVP_sha256);
  VESK_FIND_CRYPTO(EVP_DigestInit_ex);
  VESK_FIND_CRYPTO(EVP_DigestUpdate);
  VESK_FIND_CRYPTO(EVP_DigestFinal_ex);
  VESK_FIND_CRYPTO(d2i_PUBKEY);
  VESK_FIND_CRYPTO(EVP_PKEY_free);
  VESK_FIND_CRYPTO(EVP_PKEY_CTX_new);
  VESK_FIND_CRYPTO(EVP_PKEY_CTX_free);
  VESK_FIND_CRYPTO(EVP_PKEY_verify_init);
  VESK_FIND_CRYPTO(EVP_PKEY_CTX_set_signature_md);
  VESK_FIND_CRYPTO(EVP_PKEY_verify);
  VESK_FIND_CRYPTO(ECDSA_SIG_new);
  VESK_FIND_CRYPTO(ECDSA_SIG_free);
  VESK_FIND_CRYPTO(ECDSA_SIG_set0);
  VESK_FIND_CRYPTO(i2d_ECDSA_SIG);
  VESK_FIND_CRYPTO(BN_bin2bn);
  VESK_FIND_CRYPTO(BN_free);
  VESK_FIND_CRYPTO(CRYPTO_free);
#undef VESK_FIND_CRYPTO
#undef VESK_FIND
  loaded.complete = error.empty();
  return loaded;
}

const Loaded& loaded() {
  static const Loaded* const instance = new Loaded(load());
  return *instance;
}

}  // namespace

const Libraries* libraries() {
  const Loaded& state = loaded();
  return state.complete ? &state.functions : nullptr;
}

const std::string& loadError() { return loaded().error; }

}  // namespace update::linux_libraries
