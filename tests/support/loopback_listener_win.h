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

  // The body of `whole`: 3 MiB of a pattern, large enough for many reads.
  static const std::string& wholeBody();

 private:
  void run();

  std::uintptr_t listener_;  // a SOCKET
  int port_ = 0;
  std::atomic<Answer> answer_{Answer::whole};
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<std::uintptr_t> open_;  // under mutex_
  std::thread thread_;
};

}  // namespace testsupport
