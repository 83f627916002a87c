#pragma once
// An HTTPS server on the loopback interface whose certificate no machine trusts: a self-signed
// certificate made at run time, its key in the user's key storage under a name of this run,
// deleted again when the server ends; the certificate is in no store. Serves one page for
// every GET over the system's own TLS (Schannel), each connection on a thread of its own, each
// read bounded in size and time. For wincheck's checks that such a server is refused.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wincheck {

class UntrustedTlsServer {
 public:
  explicit UntrustedTlsServer(std::string page);
  ~UntrustedTlsServer();
  UntrustedTlsServer(const UntrustedTlsServer&) = delete;
  UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

  bool running() const { return port_ != 0; }
  unsigned short port() const { return port_; }
  // Why it does not run: the step that failed and the system's answer.
  const std::string& failure() const { return failure_; }
  // Where its key is: "CNG" or "CryptoAPI".
  const std::string& keyKind() const { return keyKind_; }
  // https://127.0.0.1:<port><path>
  std::string address(const std::string& path) const;

  // Connections whose client began a handshake, finished one, and got the page.
  int handshakesBegun() const { return begun_.load(); }
  int handshakesDone() const { return done_.load(); }
  int pagesServed() const { return served_.load(); }
  // The system's answer to the last handshake that failed (empty: none failed).
  std::string lastHandshakeError() const;

  struct Identity;  // the key, certificate and credentials (tls_server_win.cpp)

 private:
  void acceptLoop();
  void serve(std::uintptr_t socket);

  const std::string page_;
  std::unique_ptr<Identity> identity_;
  std::string failure_;
  std::string keyKind_;
  std::uintptr_t listener_;  // a SOCKET
  bool winsock_ = false;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> begun_{0};
  std::atomic<int> done_{0};
  std::atomic<int> served_{0};
  mutable std::mutex mutex_;
  std::string lastError_;                 // under mutex_
  std::vector<std::thread> connections_;  // under mutex_
  std::thread acceptor_;
};

}  // namespace wincheck
