// The update's curl client against a loopback server that stops answering: the skip ends a
// request whose transfer waits for the network, and the same client goes on afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "update/http.h"

namespace update {
namespace {

using namespace std::chrono_literals;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A listener on 127.0.0.1. Silent: connections are never accepted, so a request waits for its
// head. Otherwise each connection's request is read and `answer` sent; the connection then stays
// open and silent until the listener goes.
class Listener {
 public:
  explicit Listener(std::string answer = {}) : answer_(std::move(answer)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(socket_.get(), 8) != 0 ||
        getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    if (!answer_.empty()) accepting_ = std::thread([this] { serve(); });
  }
  ~Listener() {
    shutdown(socket_.get(), SHUT_RDWR);  // ends the blocked accept
    if (accepting_.joinable()) accepting_.join();
  }

  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      const int fd = accept(socket_.get(), nullptr, nullptr);
      if (fd < 0) return;
      connections_.push_back(std::make_unique<Descriptor>(fd));
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      (void)!send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    }
  }

  const std::string answer_;
  Descriptor socket_{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port_ = 0;
  std::vector<std::unique_ptr<Descriptor>> connections_;  // the accepting thread's
  std::thread accepting_;
};

class Recorder : public ResponseSink {
 public:
  bool status(int code) override {
    statuses.push_back(code);
    return true;
  }
  bool data(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  const SkipSignal* skipSignal() const override { return &skip; }

  SkipSignal skip;
  std::vector<int> statuses;
  std::string body;
};

TEST(CurlClient, ASkipEndsARequestWaitingForTheNetworkAndTheClientGoesOn) {
  struct Row {
    const char* name;
    std::string answer;  // empty: never accepted
    std::string bodyBefore;
  };
  const Row rows[] = {
      {"silent server", "", ""},
      {"head then silence", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", "abc"},
  };
  HttpClient client(newPlatformTransport(), {}, 60s);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Listener server(row.answer);
    ASSERT_NE(server.port(), 0);
    Recorder sink;
    std::thread skipper([&sink] {
      std::this_thread::sleep_for(300ms);
      sink.skip.raise();
    });
    const auto start = Clock::now();
    const MaybeError error = client.get(server.url("/tech/version"), sink);
    const auto took = Clock::now() - start;
    skipper.join();
    ASSERT_TRUE(error.failed());
    EXPECT_EQ(error->message(), "abgebrochen");
    EXPECT_EQ(sink.body, row.bodyBefore);
    // Ended by the skip, far from the 60 s deadline.
    EXPECT_LT(took, 20s);

    // The same client goes on with the next request.
    Listener next("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    Recorder whole;
    const MaybeError nextError = client.get(next.url("/tech/version"), whole);
    EXPECT_FALSE(nextError.failed()) << nextError->message();
    EXPECT_EQ(whole.statuses, std::vector<int>{200});
    EXPECT_EQ(whole.body, "hello");
  }
}

}  // namespace
}  // namespace update
