#pragma once
// A network of canned responses for the update's tests.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "update/http.h"

namespace update::fakes {

struct CannedResponse {
  bool unreachable = false;  // the exchange fails before any answer
  int status = 200;
  std::string location;
  std::string body;
  bool cutShort = false;           // the body arrives, then the exchange fails
  bool announceLength = false;     // the response names the body's length
  std::function<void()> midway{};  // runs between the two chunks of the body
};

class FakeTransport : public Transport {
 public:
  explicit FakeTransport(std::map<std::string, CannedResponse>& responses,
                         std::vector<Exchange>& exchanges)
      : responses_(responses), exchanges_(exchanges) {}

  MaybeError get(const Exchange& exchange, std::string& location, ResponseSink& sink) override {
    exchanges_.push_back(exchange);
    const auto found = responses_.find(exchange.url.text());
    if (found == responses_.end()) return Error("connection refused");
    const CannedResponse& response = found->second;
    if (response.unreachable) return Error("connection refused");
    location = response.location;
    if (!sink.status(response.status)) return Error("stopped");
    if (response.announceLength) sink.announced(response.body.size());
    // In two chunks, so that a sink that keeps only the last one shows.
    const size_t half = response.body.size() / 2;
    if (half > 0 && !sink.data(std::string_view(response.body).substr(0, half))) {
      return Error("stopped");
    }
    if (response.midway) response.midway();
    // As the platform's transports do while waiting for the next piece.
    if (sink.cancelled()) return Error("abgebrochen");
    if (half < response.body.size() && !sink.data(std::string_view(response.body).substr(half))) {
      return Error("stopped");
    }
    if (response.cutShort) return Error("unexpected end of body");
    return std::nullopt;
  }

 private:
  std::map<std::string, CannedResponse>& responses_;
  std::vector<Exchange>& exchanges_;
};

}  // namespace update::fakes
