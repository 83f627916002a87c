#include "tls_server_win.h"

// Winsock before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
//
#include <ncrypt.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "core/win32_win.h"

namespace wincheck {
namespace {

// What one connection may send before its request is complete, and how long it may pause.
constexpr size_t kMostIncoming = 64 * 1024;
constexpr DWORD kReadPause = 5000;
// Browsers open a few connections at once; more than this are closed unanswered.
constexpr size_t kMostConnections = 16;

std::string hresultText(const char* step, long code) {
  char hex[16];
  snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(code));
  // The security package's answers by name: not every system has a text for them.
  const struct {
    long code;
    const char* name;
  } names[] = {{SEC_E_UNSUPPORTED_FUNCTION, "SEC_E_UNSUPPORTED_FUNCTION"},
               {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS"},
               {SEC_E_UNKNOWN_CREDENTIALS, "SEC_E_UNKNOWN_CREDENTIALS"},
               {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR"},
               {SEC_E_ALGORITHM_MISMATCH, "SEC_E_ALGORITHM_MISMATCH"},
               {SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN"},
               {SEC_E_ILLEGAL_MESSAGE, "SEC_E_ILLEGAL_MESSAGE"}};
  for (const auto& known : names) {
    if (known.code == code) return std::string(step) + ": 0x" + hex + " " + known.name;
  }
  return std::string(step) + ": 0x" + hex + " " + core::win::errorText(static_cast<DWORD>(code));
}

// A key of the user's key storage made for this run only: deleted (not just closed) when
// dropped, so nothing of it stays. Schannel opens a server's key by its name from the system's
// security process, so a key kept in this process's memory alone would not do.
class RunKey {
 public:
  RunKey() = default;
  RunKey(const RunKey&) = delete;
  RunKey& operator=(const RunKey&) = delete;
  ~RunKey() {
    if (key_ != 0) NCryptDeleteKey(key_, 0);  // frees the handle too
    if (provider_ != 0) NCryptFreeObject(provider_);
  }

  // Empty on success, else the failed step.
  std::string make() {
    SECURITY_STATUS status = NCryptOpenStorageProvider(&provider_, MS_KEY_STORAGE_PROVIDER, 0);
    if (status != ERROR_SUCCESS) return hresultText("NCryptOpenStorageProvider", status);
    // A name no other key has: without NCRYPT_OVERWRITE_KEY_FLAG a taken name fails.
    name_ = L"wincheck-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    status = NCryptCreatePersistedKey(provider_, &key_, BCRYPT_RSA_ALGORITHM, name_.c_str(), 0, 0);
    if (status != ERROR_SUCCESS) {
      key_ = 0;
      return hresultText("NCryptCreatePersistedKey", status);
    }
    DWORD length = 2048;
    NCryptSetProperty(key_, NCRYPT_LENGTH_PROPERTY, reinterpret_cast<PBYTE>(&length), sizeof length,
                      0);
    status = NCryptFinalizeKey(key_, 0);
    if (status != ERROR_SUCCESS) return hresultText("NCryptFinalizeKey", status);
    return std::string();
  }

  NCRYPT_KEY_HANDLE key() const { return key_; }
  const std::wstring& name() const { return name_; }

 private:
  NCRYPT_PROV_HANDLE provider_ = 0;
  NCRYPT_KEY_HANDLE key_ = 0;
  std::wstring name_;
};

struct FreeCertificate {
  void operator()(PCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
// Held as the non-const pointer the system hands out (Owned compares it with the invalid
// handle value).
using OwnedCertificate = core::win::Owned<FreeCertificate, PCERT_CONTEXT>;

class Credentials {
 public:
  Credentials() = default;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  ~Credentials() {
    if (held_) FreeCredentialsHandle(&handle_);
  }
  std::string acquire(PCCERT_CONTEXT certificate) {
    PCCERT_CONTEXT certificates[1] = {certificate};
    SCHANNEL_CRED settings = {};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.cCreds = 1;
    settings.paCred = certificates;
    // The system's own choice of protocol versions and ciphers, as a real server's would be.
    TimeStamp expiry;
    const SECURITY_STATUS status = AcquireCredentialsHandleW(
        nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_INBOUND, nullptr, &settings,
        nullptr, nullptr, &handle_, &expiry);
    if (status != SEC_E_OK) return hresultText("AcquireCredentialsHandleW", status);
    held_ = true;
    return std::string();
  }
  CredHandle* get() { return &handle_; }

 private:
  CredHandle handle_ = {};
  bool held_ = false;
};

class SecurityContext {
 public:
  SecurityContext() = default;
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;
  ~SecurityContext() {
    if (held_) DeleteSecurityContext(&handle_);
  }
  CtxtHandle* get() { return held_ ? &handle_ : nullptr; }
  CtxtHandle* out() { return &handle_; }
  void hold() { held_ = true; }

 private:
  CtxtHandle handle_ = {};
  bool held_ = false;
};

// A buffer the security package allocated.
struct ContextBuffer {
  ContextBuffer() = default;
  ContextBuffer(const ContextBuffer&) = delete;
  ContextBuffer& operator=(const ContextBuffer&) = delete;
  ~ContextBuffer() {
    if (buffer.pvBuffer != nullptr) FreeContextBuffer(buffer.pvBuffer);
  }
  SecBuffer buffer = {0, SECBUFFER_TOKEN, nullptr};
};

class OwnedSocket {
 public:
  explicit OwnedSocket(SOCKET socket) : socket_(socket) {}
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  ~OwnedSocket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

bool sendAll(SOCKET socket, const char* data, size_t size) {
  while (size > 0) {
    const int sent = send(socket, data, static_cast<int>(size), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Appends what the peer sends next to `incoming`; false when it closed, paused too long or
// sent too much.
bool receiveMore(SOCKET socket, std::string& incoming) {
  if (incoming.size() >= kMostIncoming) return false;
  char buffer[16 * 1024];
  const int got = recv(socket, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  incoming.append(buffer, static_cast<size_t>(got));
  return true;
}

// The same for systems whose certificate functions take only CryptoAPI keys (Wine): a key
// container of this run in the user's CryptoAPI store, deleted when dropped.
class LegacyRunKey {
 public:
  LegacyRunKey() = default;
  LegacyRunKey(const LegacyRunKey&) = delete;
  LegacyRunKey& operator=(const LegacyRunKey&) = delete;
  ~LegacyRunKey() {
    if (key_ != 0) CryptDestroyKey(key_);
    if (provider_ == 0) return;
    CryptReleaseContext(provider_, 0);
    HCRYPTPROV deleted = 0;
    CryptAcquireContextW(&deleted, name_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                         CRYPT_DELETEKEYSET);
  }

  std::string make() {
    name_ = L"wincheck-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    // CRYPT_NEWKEYSET fails for a name that is taken: no other container is touched.
    if (!CryptAcquireContextW(&provider_, name_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_NEWKEYSET)) {
      provider_ = 0;
      return hresultText("CryptAcquireContextW", static_cast<long>(GetLastError()));
    }
    if (!CryptGenKey(provider_, AT_KEYEXCHANGE, (2048u << 16) | CRYPT_EXPORTABLE, &key_)) {
      key_ = 0;
      return hresultText("CryptGenKey", static_cast<long>(GetLastError()));
    }
    return std::string();
  }
  HCRYPTPROV provider() const { return provider_; }
  const std::wstring& name() const { return name_; }

 private:
  HCRYPTPROV provider_ = 0;
  HCRYPTKEY key_ = 0;
  std::wstring name_;
};

// A self-signed certificate for CN=127.0.0.1, valid from an hour ago for a day, signed with
// SHA-256 by `signer`, whose key Schannel finds through `where`; empty `failure` on success.
OwnedCertificate selfSigned(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE signer, CRYPT_KEY_PROV_INFO where,
                            std::string& failure) {
  const wchar_t* const subjectText = L"CN=127.0.0.1";
  DWORD size = 0;
  if (!CertStrToNameW(X509_ASN_ENCODING, subjectText, CERT_X500_NAME_STR, nullptr, nullptr, &size,
                      nullptr)) {
    failure = hresultText("CertStrToNameW", static_cast<long>(GetLastError()));
    return OwnedCertificate();
  }
  std::string subjectBytes(size, '\0');
  if (!CertStrToNameW(X509_ASN_ENCODING, subjectText, CERT_X500_NAME_STR, nullptr,
                      reinterpret_cast<BYTE*>(subjectBytes.data()), &size, nullptr)) {
    failure = hresultText("CertStrToNameW", static_cast<long>(GetLastError()));
    return OwnedCertificate();
  }
  CERT_NAME_BLOB subject = {size, reinterpret_cast<BYTE*>(subjectBytes.data())};
  CRYPT_ALGORITHM_IDENTIFIER signature = {};
  signature.pszObjId = const_cast<char*>(szOID_RSA_SHA256RSA);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const ULONGLONG hour = 36000000000ULL;  // in 100 ns
  const auto systemTime = [](ULONGLONG value) {
    const FILETIME file = {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    SYSTEMTIME time = {};
    FileTimeToSystemTime(&file, &time);
    return time;
  };
  SYSTEMTIME start = systemTime(ticks - hour);
  SYSTEMTIME end = systemTime(ticks + 24 * hour);
  OwnedCertificate certificate(const_cast<PCERT_CONTEXT>(CertCreateSelfSignCertificate(
      signer, &subject, 0, &where, &signature, &start, &end, nullptr)));
  if (!certificate.valid()) {
    failure = hresultText("CertCreateSelfSignCertificate", static_cast<long>(GetLastError()));
  }
  return certificate;
}

}  // namespace

struct UntrustedTlsServer::Identity {
  RunKey key;
  LegacyRunKey legacyKey;
  OwnedCertificate certificate;
  Credentials credentials;  // declared last: released before the certificate and its key
};

UntrustedTlsServer::UntrustedTlsServer(std::string page)
    : page_(std::move(page)), identity_(std::make_unique<Identity>()), listener_(INVALID_SOCKET) {
  // A CNG key first, as Windows has; where the certificate or the credentials cannot be had
  // with one, CryptoAPI.
  std::string cngFailure = identity_->key.make();
  if (cngFailure.empty()) {
    CRYPT_KEY_PROV_INFO where = {};
    where.pwszContainerName = const_cast<wchar_t*>(identity_->key.name().c_str());
    where.pwszProvName = const_cast<wchar_t*>(MS_KEY_STORAGE_PROVIDER);
    where.dwProvType = 0;  // a CNG key
    identity_->certificate = selfSigned(identity_->key.key(), where, cngFailure);
  }
  if (cngFailure.empty()) cngFailure = identity_->credentials.acquire(identity_->certificate.get());
  keyKind_ = "CNG";
  if (!cngFailure.empty()) {
    keyKind_ = "CryptoAPI";
    identity_->certificate.reset();
    failure_ = identity_->legacyKey.make();
    if (failure_.empty()) {
      CRYPT_KEY_PROV_INFO where = {};
      where.pwszContainerName = const_cast<wchar_t*>(identity_->legacyKey.name().c_str());
      where.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
      where.dwProvType = PROV_RSA_AES;
      where.dwKeySpec = AT_KEYEXCHANGE;
      identity_->certificate = selfSigned(identity_->legacyKey.provider(), where, failure_);
    }
    if (failure_.empty()) failure_ = identity_->credentials.acquire(identity_->certificate.get());
    if (!failure_.empty()) {
      failure_ = cngFailure + "; " + failure_;
      return;
    }
  }

  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    failure_ = "WSAStartup";
    return;
  }
  winsock_ = true;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  listener_ = listener;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    failure_ = hresultText("Loopback-Socket", WSAGetLastError());
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

UntrustedTlsServer::~UntrustedTlsServer() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  // Each ends within a read pause.
  for (std::thread& connection : connections) connection.join();
  if (static_cast<SOCKET>(listener_) != INVALID_SOCKET) {
    closesocket(static_cast<SOCKET>(listener_));
  }
  if (winsock_) WSACleanup();
}

std::string UntrustedTlsServer::address(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string UntrustedTlsServer::lastHandshakeError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

void UntrustedTlsServer::acceptLoop() {
  const SOCKET listener = static_cast<SOCKET>(listener_);
  while (!stop_) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait = {0, 200 * 1000};
    if (select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
    const SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (connections_.size() >= kMostConnections) {
      closesocket(connection);
      continue;
    }
    try {
      connections_.emplace_back([this, connection] { serve(connection); });
    } catch (const std::exception&) {
      closesocket(connection);
    }
  }
}

void UntrustedTlsServer::serve(std::uintptr_t socketValue) {
  const OwnedSocket connection(static_cast<SOCKET>(socketValue));
  const SOCKET socket = connection.get();
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&kReadPause),
             sizeof kReadPause);
  const auto failed = [this](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = text;
  };

  // The handshake: each of the client's messages goes to the security package, each of its
  // answers to the client, until it is done or fails.
  SecurityContext context;
  std::string incoming;
  bool begun = false;
  for (;;) {
    if (stop_ || !receiveMore(socket, incoming)) {
      if (begun) failed("Handshake abgebrochen: die Gegenseite schloss oder schwieg");
      return;
    }
    if (!begun) {
      begun = true;
      ++begun_;
    }
    SECURITY_STATUS status;
    do {
      SecBuffer inputs[2] = {
          {static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc input = {SECBUFFER_VERSION, 2, inputs};
      ContextBuffer token;
      SecBufferDesc output = {SECBUFFER_VERSION, 1, &token.buffer};
      unsigned long attributes = 0;
      TimeStamp expiry;
      status = AcceptSecurityContext(identity_->credentials.get(), context.get(), &input,
                                     ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT |
                                         ASC_REQ_CONFIDENTIALITY | ASC_REQ_EXTENDED_ERROR |
                                         ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM,
                                     0, context.out(), &output, &attributes, &expiry);
      if (status == SEC_E_INCOMPLETE_MESSAGE) break;  // more of the client's message first
      if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) context.hold();
      // Our answer, or the alert that ends a failed handshake.
      if (token.buffer.cbBuffer != 0 && token.buffer.pvBuffer != nullptr &&
          !sendAll(socket, static_cast<const char*>(token.buffer.pvBuffer),
                   token.buffer.cbBuffer)) {
        failed("Handshake: Senden fehlgeschlagen");
        return;
      }
      if (FAILED(status)) {
        failed(hresultText("AcceptSecurityContext", status));
        return;
      }
      // What the client sent beyond this message stays for the next round.
      if (inputs[1].BufferType == SECBUFFER_EXTRA && inputs[1].cbBuffer != 0) {
        incoming.erase(0, incoming.size() - inputs[1].cbBuffer);
      } else {
        incoming.clear();
      }
    } while (status == SEC_I_CONTINUE_NEEDED && !incoming.empty());
    if (status == SEC_E_OK) break;
  }
  ++done_;

  SecPkgContext_StreamSizes sizes = {};
  if (QueryContextAttributesW(context.get(), SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK) {
    failed("QueryContextAttributesW");
    return;
  }
  // The request, decrypted record by record, up to the end of its head.
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (request.size() > 16 * 1024) return;
    if (incoming.empty() && !receiveMore(socket, incoming)) return;
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(incoming.size()), SECBUFFER_DATA, incoming.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(context.get(), &message, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!receiveMore(socket, incoming)) return;
      continue;
    }
    if (status != SEC_E_OK) return;  // closed, or renegotiation, which this server does not do
    std::string extra;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA) {
        request.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      } else if (buffer.BufferType == SECBUFFER_EXTRA) {
        extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      }
    }
    incoming = std::move(extra);
  }
  if (request.rfind("GET ", 0) != 0) return;

  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Content-Length: " +
      std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
  std::string record;
  for (size_t at = 0; at < response.size(); at += sizes.cbMaximumMessage) {
    const size_t length = std::min<size_t>(sizes.cbMaximumMessage, response.size() - at);
    record.assign(sizes.cbHeader + length + sizes.cbTrailer, '\0');
    std::memcpy(record.data() + sizes.cbHeader, response.data() + at, length);
    SecBuffer buffers[4] = {
        {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(length), SECBUFFER_DATA, record.data() + sizes.cbHeader},
        {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + length},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(context.get(), 0, &message, 0) != SEC_E_OK) return;
    if (!sendAll(socket, record.data(),
                 buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)) {
      return;
    }
  }
  ++served_;
}

}  // namespace wincheck
