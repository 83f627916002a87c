#pragma once
// A server on the loopback interface for WinHTTP's tests and wincheck: it answers each new
// connection as told, or accepts it and stays silent, keeping it open until dropped.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class LoopbackListener {
 public:
  enum class Answer {
    silent,          // accepts, reads nothing, sends nothing
    headThenSilent,  // reads the request, sends a head declaring 1 MiB and 3 bytes of it
    whole,           // reads the request, sends wholeBody() and closes
    // As a proxy that asks for Basic credentials: 407 and close, unless the request carries
    // those of expectProxyCredentials; then as `whole`.
    proxyAskingCredentials,
    // gzipText() compressed, with its Content-Length, when the request asks for gzip; else the
    // text itself.
    gzipWithLength,
  };

  LoopbackListener();  // port() is 0 when no socket could be made
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // For the connections accepted from now on.
  void answer(Answer answer) { answer_ = answer; }
  // Closes the connections it keeps open, so that requests on them end.
  void dropConnections();
  int accepted() const { return accepted_.load(); }
  // "user:password", for proxyAskingCredentials.
  void expectProxyCredentials(const std::string& userAndPassword);
  // The heads of the requests read so far, in the order they came.
  std::vector<std::string> heads();

  // The body of `whole`: 3 MiB of a pattern, large enough for many reads.
  static const std::string& wholeBody();
  // The text gzipWithLength serves: "wincheck gzip " 4096 times.
  static const std::string& gzipText();

 private:
  void run();

  std::uintptr_t listener_;  // a SOCKET
  int port_ = 0;
  std::atomic<Answer> answer_{Answer::whole};
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<std::uintptr_t> open_;  // under mutex_
  std::vector<std::string> heads_;    // under mutex_
  std::string proxyCredentials_;      // under mutex_: the Basic token expected
  std::thread thread_;
};

}  // namespace testsupport
