#include "loopback_listener_win.h"

#include <algorithm>

// Before windows.h, which the build keeps lean.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace testsupport {
namespace {

// Reads until the end of the request's head (or the peer gives up); what came.
std::string readHead(SOCKET connection) {
  std::string received;
  char buffer[4096];
  // The whole text is searched after each read, because the blank line may be split between two of
  // them. Bytes after it stay in the result. The size is tested before a read, so the result can
  // reach 65535 + 4096 = 69631 bytes.
  while (received.find("\r\n\r\n") == std::string::npos && received.size() < 65536) {
    const int count = recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return received;
    received.append(buffer, static_cast<size_t>(count));
  }
  return received;
}

std::string lowered(std::string text) {
  for (char& c : text) {
    // Changes ASCII letters only and keeps the length, so a position found in the lowered text is
    // valid in the original too.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four digits, and missing bytes count as zero and show as '='. "a:b" (0x61
  // 0x3a 0x62) splits into 24, 19, 41, 34 and gives "YTpi"; the single byte "A" gives "QQ==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    out += digits[a >> 2];
    out += digits[((a & 3) << 4) | (b >> 4)];
    out += i + 1 < bytes.size() ? digits[((b & 15) << 2) | (c >> 6)] : '=';
    out += i + 2 < bytes.size() ? digits[c & 63] : '=';
  }
  return out;
}

// gzip -n of LoopbackListener::gzipText().
const unsigned char kGzipped[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xed, 0xc7, 0xb1, 0x09, 0x00,
    0x20, 0x0c, 0x00, 0xb0, 0x57, 0xfc, 0xad, 0x88, 0x16, 0x41, 0xdc, 0x0a, 0x5e, 0xef, 0x0f,
    0xce, 0xc9, 0x96, 0xca, 0x1d, 0xb3, 0xc7, 0x6a, 0xe3, 0xe6, 0x69, 0x65, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0xf6, 0xb5, 0x07, 0x1c, 0x51, 0x3a, 0xac, 0x00, 0xe0, 0x00, 0x00};

void sendAll(SOCKET connection, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send() takes an int length and may accept less than it was given, so the data goes in pieces
    // of at most 1 MiB and sent moves on by what was accepted.
    const int count = send(connection, data.data() + sent,
                           static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20)), 0);
    // A client may hang up in mid-answer; the rest is then dropped without an error.
    if (count <= 0) return;
    sent += static_cast<size_t>(count);
  }
}

}  // namespace

const std::string& LoopbackListener::wholeBody() {
  static const std::string body = [] {
    std::string text(3 << 20, '\0');
    // The letters step by 7, and i / 4096 shifts them by one more at each 4096-byte block, so the
    // text does not simply repeat every 26 bytes. Position 4095 is 'n' and 4096 is 'v', where the
    // plain step would give 'u'.
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return text;
  }();
  return body;
}

const std::string& LoopbackListener::gzipText() {
  static const std::string text = [] {
    std::string repeated;
    // Gives 14 * 4096 = 57344 characters. kGzipped holds this same text compressed, so the two
    // must change together.
    for (int i = 0; i < 4096; ++i) repeated += "wincheck gzip ";
    return repeated;
  }();
  return text;
}

void LoopbackListener::expectProxyCredentials(const std::string& userAndPassword) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The scheme is stored in lower case because run() lowers it in the request before comparing.
  proxyCredentials_ = "basic " + base64(userAndPassword);
}

std::vector<std::string> LoopbackListener::heads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

LoopbackListener::LoopbackListener() : listener_(INVALID_SOCKET) {
  WSADATA data;
  // On each early return port_ stays 0 and no thread is started, which the destructor allows for
  // with joinable() and the INVALID_SOCKET test.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return;
  // The zeroed port lets the system choose a free one; getsockname() then writes the choice back
  // into address.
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
  // Started last, since run() reads listener_ as soon as it begins.
  thread_ = std::thread([this] { run(); });
}

LoopbackListener::~LoopbackListener() {
  // The order matters: once the thread has been joined, no connection can be added to open_ after
  // it is emptied, and nothing selects on the listener when it is closed.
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
  // Emptied under the same lock, so a later call or the destructor does not close a socket twice.
  open_.clear();
}

void LoopbackListener::run() {
  const SOCKET listener = listener_;
  while (!stopping_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    // Waits at most 50 ms at a time, so that stopping_ is noticed even when no client connects.
    // Winsock ignores the first argument of select().
    timeval tick = {0, 50000};
    if (select(0, &readable, nullptr, nullptr, &tick) <= 0) continue;
    const SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;
    ++accepted_;
    // Read once per connection: a change made by answer() while this one is being served applies
    // from the next.
    Answer answer = answer_;
    std::string head;
    if (answer != Answer::silent) head = readHead(connection);
    {
      // The head is recorded before any answer is sent, so a client that has its answer finds its
      // request in heads().
      std::lock_guard<std::mutex> lock(mutex_);
      if (answer != Answer::silent) heads_.push_back(head);
      if (answer == Answer::proxyAskingCredentials) {
        // The header's name in any letter case; the token's scheme too, its value exactly.
        const std::string lower = lowered(head);
        const size_t at = lower.find("\r\nproxy-authorization:");
        std::string given;
        if (at != std::string::npos) {
          // 22 is the length of the text searched for, its line break included, so the value is
          // looked for just after the colon. "Proxy-Authorization: BASIC YTpi" ends up as "basic
          // YTpi".
          const size_t start = head.find_first_not_of(' ', at + 22);
          given = head.substr(start, head.find("\r\n", start) - start);
          given = lowered(given.substr(0, 6)) + given.substr(6);
        }
        if (given == proxyCredentials_) {
          // Falls through to the branch for whole below.
          answer = Answer::whole;
        } else {
          sendAll(connection,
                  "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                  "realm=\"wincheck\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          shutdown(connection, SD_SEND);
          closesocket(connection);
          continue;
        }
      }
    }
    if (answer == Answer::gzipWithLength) {
      const std::string lower = lowered(head);
      const size_t accept = lower.find("\r\naccept-encoding:");
      // Only the header's own line is searched, so "gzip" elsewhere in the request does not count.
      // The search for the line's end starts at accept + 2 to skip the line break that the match
      // itself begins with.
      const bool gzip =
          accept != std::string::npos &&
          lower.substr(accept, lower.find("\r\n", accept + 2) - accept).find("gzip") !=
              std::string::npos;
      const std::string body =
          gzip ? std::string(reinterpret_cast<const char*>(kGzipped), sizeof kGzipped) : gzipText();
      sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              (gzip ? "\r\nContent-Encoding: gzip" : "") +
                              "\r\nConnection: close\r\n\r\n" + body);
      shutdown(connection, SD_SEND);
      closesocket(connection);
      continue;
    }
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
    // Only silent and headThenSilent get here. The socket stays open, so the client goes on
    // waiting for data until it is dropped.
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(connection);
  }
}

}  // namespace testsupport
