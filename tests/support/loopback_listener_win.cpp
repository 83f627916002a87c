#include "loopback_listener_win.h"

#include <algorithm>

// Before windows.h, which the build keeps lean.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace testsupport {
namespace {

// Reads until the end of the request's head (or the peer gives up).
void readHead(SOCKET connection) {
  std::string received;
  char buffer[4096];
  while (received.find("\r\n\r\n") == std::string::npos && received.size() < 65536) {
    const int count = recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    received.append(buffer, static_cast<size_t>(count));
  }
}

void sendAll(SOCKET connection, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const int count = send(connection, data.data() + sent,
                           static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20)), 0);
    if (count <= 0) return;
    sent += static_cast<size_t>(count);
  }
}

}  // namespace

const std::string& LoopbackListener::wholeBody() {
  static const std::string body = [] {
    std::string text(3 << 20, '\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return text;
  }();
  return body;
}

LoopbackListener::LoopbackListener() : listener_(INVALID_SOCKET) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(listener);
    return;
  }
  listener_ = listener;
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

LoopbackListener::~LoopbackListener() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  dropConnections();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  WSACleanup();
}

std::string LoopbackListener::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackListener::dropConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::uintptr_t connection : open_) closesocket(connection);
  open_.clear();
}

void LoopbackListener::run() {
  const SOCKET listener = listener_;
  while (!stopping_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval tick = {0, 50000};
    if (select(0, &readable, nullptr, nullptr, &tick) <= 0) continue;
    const SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;
    ++accepted_;
    const Answer answer = answer_;
    if (answer != Answer::silent) readHead(connection);
    if (answer == Answer::whole) {
      sendAll(connection,
              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(wholeBody().size()) +
                  "\r\nConnection: close\r\n\r\n" + wholeBody());
      shutdown(connection, SD_SEND);
      closesocket(connection);
      continue;
    }
    if (answer == Answer::headThenSilent) {
      sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\nabc");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(connection);
  }
}

}  // namespace testsupport
