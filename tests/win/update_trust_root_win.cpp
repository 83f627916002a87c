// Test helper: adds a certificate to the machine's trusted roots, or removes it again, so that
// the update's https requests can be tried against a test CA.
//   update_trust_root add|remove CERTIFICATE.der
#include "core/win32_win.h"
// After windows.h:
#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "core/file.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring action = argv[1];
  core::Result<std::string> der = core::readWholeFile(core::win::fromWide(argv[2]));
  if (!der) {
    std::fprintf(stderr, "%s\n", der.error().message().c_str());
    return 1;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "CertOpenStore: %s\n", core::win::errorText(GetLastError()).c_str());
    return 1;
  }
  const BYTE* bytes = reinterpret_cast<const BYTE*>(der->data());
  const DWORD size = static_cast<DWORD>(der->size());
  bool ok = false;
  if (action == L"add") {
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes, size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else if (action == L"remove") {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, bytes, size);
    PCCERT_CONTEXT found = wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                               CERT_FIND_EXISTING, wanted, nullptr)
                                  : nullptr;
    ok = found == nullptr || CertDeleteCertificateFromStore(found);  // deleting frees it
    if (wanted) CertFreeCertificateContext(wanted);
  }
  if (!ok) std::fprintf(stderr, "%s\n", core::win::errorText(GetLastError()).c_str());
  CertCloseStore(store, 0);
  return ok ? 0 : 1;
}
