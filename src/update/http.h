#pragma once
// The HTTP client of the update: GET only, redirects, one deadline per request, proxies from
// the environment. The platform supplies one exchange (Transport); the rules live here.
// Platform files: http_linux.cpp (libcurl), http_win.cpp with http_request_win.h (WinHTTP).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "update/skip_signal.h"
#include "update/url.h"

namespace update {

using core::Error;
using core::MaybeError;
using core::Result;

using Clock = std::chrono::steady_clock;

// Receives one response: its status first, then the body in chunks. Returning false stops
// the exchange; the request then fails.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual bool status(int code) = 0;
  virtual bool data(std::string_view chunk) = 0;
  // The body's length as the response announces it, after status() and before the body; not
  // called when the response names none or counts compressed bytes.
  virtual void announced(std::uint64_t) {}
  // The skip that ends the exchange, also while it waits for the network: the platform's
  // client registers its wait's wake-up there. Null: nothing skips it.
  virtual const SkipSignal* skipSignal() const { return nullptr; }
  // Asked between steps: true ends the exchange. A sink without a skip signal that stops this
  // way ends no wait early.
  virtual bool cancelled() const {
    const SkipSignal* skip = skipSignal();
    return skip != nullptr && skip->raised();
  }
};

// What the platform file gets for one exchange.
struct Exchange {
  Url url;
  std::string proxy;  // "scheme://host:port", empty for a direct connection
  Clock::time_point deadline;
  std::chrono::milliseconds connectTimeout;
};

// One GET on the network, redirects not followed; gzip is asked for and undone, the server's
// certificate checked against the system's trusted roots. `location` receives the Location
// header of the response, if any, before `sink.status` is called.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual MaybeError get(const Exchange& exchange, std::string& location, ResponseSink& sink) = 0;
};

// Supplied by the platform file: http_linux.cpp / http_win.cpp.
std::unique_ptr<Transport> newPlatformTransport();

// Whether a response's Content-Length counts the bytes the sink receives: with no
// Content-Encoding or "identity" (any letter case, blanks around it), else it counts the
// compressed bytes.
bool lengthCountsBody(std::string_view contentEncoding);

inline constexpr int kMaxRedirects = 10;
inline constexpr std::chrono::seconds kConnectTimeout{30};

class HttpClient {
 public:
  HttpClient(std::unique_ptr<Transport> transport, ProxyEnvironment proxies,
             std::chrono::milliseconds timeout);

  // Covers connecting, every redirect and the whole body of each later request.
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // The status and body of the last response go to `sink`; redirects are followed up to
  // kMaxRedirects. An error means a transport failure, a stop by the sink included.
  MaybeError get(std::string_view url, ResponseSink& sink);

 private:
  std::unique_ptr<Transport> transport_;
  ProxyEnvironment proxies_;
  std::chrono::milliseconds timeout_;
};

}  // namespace update
