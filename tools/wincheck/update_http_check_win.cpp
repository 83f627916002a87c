#include "update_http_check_win.h"

#include <chrono>
#include <optional>
#include <thread>

#include "loopback_listener_win.h"
#include "update/http.h"
#include "update/http_request_win.h"

namespace wincheck {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackListener;
using update::Clock;

class Counter : public update::ResponseSink {
 public:
  bool status(int) override { return true; }
  bool data(std::string_view chunk) override {
    received += chunk.size();
    return true;
  }
  const update::SkipSignal* skipSignal() const override { return &skip; }
  update::SkipSignal skip;
  size_t received = 0;
};

struct Attempt {
  std::string error;  // empty: success
  long long milliseconds = 0;
  size_t received = 0;
};

Attempt attempt(update::HttpClient& client, const std::string& url,
                std::optional<std::chrono::milliseconds> skipAfter) {
  Counter sink;
  std::thread skipper;
  if (skipAfter) {
    skipper = std::thread([&sink, after = *skipAfter] {
      std::this_thread::sleep_for(after);
      sink.skip.raise();
    });
  }
  const auto start = Clock::now();
  const core::MaybeError error = client.get(url, sink);
  Attempt result;
  result.milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  if (skipper.joinable()) skipper.join();
  if (error.failed()) result.error = error->message();
  result.received = sink.received;
  return result;
}

std::string described(const Attempt& attempt) {
  return "nach " + std::to_string(attempt.milliseconds) +
         " ms: " + (attempt.error.empty() ? "fertig" : attempt.error) + ", " +
         std::to_string(attempt.received) + " Bytes";
}

}  // namespace

void checkUpdateHttp(const CheckOutcome& outcome) {
  LoopbackListener server;
  if (server.port() == 0) {
    outcome("Update-HTTP", false, "kein Loopback-Server");
    return;
  }
  const std::string url = server.url("/tech/version");
  bool laterWorked = true;
  std::string laterDetail;
  {
    update::HttpClient client(update::newPlatformTransport(), {}, 2s);
    // A server that accepts and never answers: the request ends at its deadline.
    server.answer(LoopbackListener::Answer::silent);
    const Attempt deadline = attempt(client, url, std::nullopt);
    outcome("Update-Frist bei stummem Server",
            deadline.error == "Zeitüberschreitung" && deadline.milliseconds < 5000,
            described(deadline));

    // A head, three bytes, then silence: the skip ends the blocked read at once.
    server.answer(LoopbackListener::Answer::headThenSilent);
    client.setTimeout(60s);
    const Attempt skip = attempt(client, url, 500ms);
    outcome("Update-Überspringen beim blockierten Lesen",
            skip.error == "abgebrochen" && skip.milliseconds < 5000 && skip.received == 3,
            described(skip));

    // The same client goes on, on the handles WinHTTP hands out again.
    server.answer(LoopbackListener::Answer::whole);
    client.setTimeout(20s);
    for (int round = 0; round < 3; ++round) {
      const Attempt next = attempt(client, url, std::nullopt);
      laterWorked = laterWorked && next.error.empty() &&
                    next.received == LoopbackListener::wholeBody().size();
      laterDetail = described(next);
    }
  }
  server.dropConnections();
  const auto end = Clock::now() + 10s;
  while (update::win::liveRequestStates() != 0 && Clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  const size_t left = update::win::liveRequestStates();
  outcome("Update-Anfragen danach, Prozess lebt", laterWorked && left == 0,
          laterDetail + ", " + std::to_string(left) + " Anfragen nicht freigegeben");
}

}  // namespace wincheck
