// The update's WinHTTP client against a loopback server that accepts and stays silent: the
// deadline and a skip end a request whose step is blocked, and the client (and the process)
// goes on with further requests on the same session, whose handle values WinHTTP reuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/win32_win.h"
#include "loopback_listener_win.h"
#include "update/http.h"
#include "update/http_request_win.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackListener;
using update::Clock;

class Recorder : public update::ResponseSink {
 public:
  bool status(int code) override {
    ++calls;
    statuses.push_back(code);
    return true;
  }
  bool data(std::string_view chunk) override {
    ++calls;
    body.append(chunk);
    return true;
  }
  const update::SkipSignal* skipSignal() const override { return &skip; }

  update::SkipSignal skip;
  std::atomic<int> calls{0};
  std::vector<int> statuses;
  std::string body;
};

bool underWine() {
  using WineGetVersion = const char*(CDECL*)();
  return core::win::systemFunction<WineGetVersion>(L"ntdll.dll", "wine_get_version") != nullptr;
}

// Waits until `done` holds or `limit` has passed; whether it holds.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(WinHttpClient, DeadlineAndSkipEndABlockedRequestAndLaterRequestsWork) {
  LoopbackListener server;
  ASSERT_NE(server.port(), 0);
  struct Row {
    const char* name;
    LoopbackListener::Answer answer;
    std::chrono::milliseconds timeout;
    std::optional<std::chrono::milliseconds> skipAfter;
    const char* error;
    std::string bodyBefore;  // what arrived before the server fell silent
  };
  using A = LoopbackListener::Answer;
  const Row rows[] = {
      {"silent server, deadline", A::silent, 1500ms, {}, "Zeitüberschreitung", ""},
      {"head then silence, deadline", A::headThenSilent, 1500ms, {}, "Zeitüberschreitung", "abc"},
      {"silent server, skip", A::silent, 60s, 300ms, "abgebrochen", ""},
      {"head then silence, skip during the blocked read", A::headThenSilent, 60s, 300ms,
       "abgebrochen", "abc"},
  };
  {
    update::HttpClient client(update::newPlatformTransport(), {}, 60s);
    for (const Row& row : rows) {
      // Twice: the second round's request gets the handle value of the first's, which WinHTTP
      // may still hold.
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
        server.answer(row.answer);
        client.setTimeout(row.timeout);
        Recorder sink;
        std::thread skipper;
        if (row.skipAfter) {
          skipper = std::thread([&sink, after = *row.skipAfter] {
            std::this_thread::sleep_for(after);
            sink.skip.raise();
          });
        }
        const auto start = Clock::now();
        const core::MaybeError error = client.get(server.url("/tech/version"), sink);
        const auto took = Clock::now() - start;
        if (skipper.joinable()) skipper.join();
        ASSERT_TRUE(error.failed());
        EXPECT_EQ(error->message(), row.error);
        EXPECT_EQ(sink.body, row.bodyBefore);
        // Ended by the deadline or the skip, not by WinHTTP's own time-outs (60 s for the
        // skipped ones). Before the client waited for completions itself, a skip under Wine
        // waited for those: Wine's WinHTTP does not end a waiting synchronous call when its
        // handle is closed from another thread.
        EXPECT_LT(took, (row.skipAfter ? *row.skipAfter : row.timeout) + 5s);
        const int callsAtEnd = sink.calls;

        // The same client goes on: a whole document of 3 MiB in many reads.
        server.answer(A::whole);
        client.setTimeout(20s);
        Recorder next;
        const core::MaybeError nextError = client.get(server.url("/tech/version"), next);
        EXPECT_FALSE(nextError.failed()) << nextError->message();
        EXPECT_EQ(next.statuses, std::vector<int>{200});
        EXPECT_TRUE(next.body == LoopbackListener::wholeBody()) << next.body.size() << " bytes";
        // Nothing reached the sink of the request that had ended.
        EXPECT_EQ(sink.calls, callsAtEnd);
      }
    }
    // Wine difference: Wine's WinHTTP lets go of a closed request only when its blocked step
    // ends (here: when the server drops the connection), while Windows ends the step at the
    // close. So under Wine those requests' states must still be alive now: WinHTTP's callback
    // may still come.
    if (underWine()) {
      EXPECT_GE(update::win::liveRequestStates(), 1u);
    }
  }
  // The client is gone; WinHTTP's last callbacks of the blocked requests come on its own threads
  // once the server drops them, and every state is freed after its HANDLE_CLOSING, not before.
  server.dropConnections();
  EXPECT_TRUE(eventually([] { return update::win::liveRequestStates() == 0; }, 20s))
      << update::win::liveRequestStates() << " request states left";
  // And the process still answers: one more client, one more document.
  update::HttpClient client(update::newPlatformTransport(), {}, 20s);
  server.answer(LoopbackListener::Answer::whole);
  Recorder last;
  EXPECT_FALSE(client.get(server.url("/tech/VeskRemoteTechniker.exe"), last).failed());
  EXPECT_EQ(last.body.size(), LoopbackListener::wholeBody().size());
}

}  // namespace
