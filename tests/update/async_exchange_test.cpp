/*
 * Runs runExchange against scripted requests and checks the error, the location, what the sink got
 * and how each wait ended. StrictRequest plays the client: begin takes the next Planned step,
 * complete posts its result, and wait hands that result over, which frees the next step. Results
 * may come from a second thread and a wake from another one, so the state these share stays under
 * mutex_. Breaches of the protocol are collected in violations instead of failing at once, so a
 * test must check that list after the exchange. ChallengedRequest reuses this machinery with a
 * sequence of heads.
 */
#include "update/async_exchange.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace update {
namespace {

using namespace std::chrono_literals;

// What the client does with one step: when its result comes, and what it is.
struct Planned {
  // With inside the result is ready before begin returns, with later it comes from deliverer_. A
  // never step begins and stays pending, so only a wake or the deadline can end its wait. A
  // refused step makes begin itself fail and leaves nothing pending.
  enum class Delivery { inside, later, never, refused };
  Step step;
  Delivery delivery = Delivery::later;
  // The count a queryData reports as arrived. A read leaves it at 0, since complete takes the
  // count of a read from data.
  std::uint64_t bytes = 0;
  std::string data{};                // a read's bytes
  std::string failure{};             // a failed step's text; for `refused`, why it did not begin
  std::optional<Step> reportedAs{};  // a completion that names another step
};

// How one wait ended.
enum class Ended { result, woken, timedOut };

// A request as strict as the asynchronous client: a result comes from a thread of its own
// after the step began (or inside begin), a step may begin only once the one before has
// completed, a read may ask no more than the last query said had arrived, and a wake is kept
// (every later wait without a result returns at once). It records what each wait was given
// and how it ended, so a wait cut short to look at the skip shows.
class StrictRequest : public AsyncRequest {
 public:
  StrictRequest(std::vector<Planned> plan, ResponseHead head)
      : plan_(plan.begin(), plan.end()), head_(std::move(head)) {}
  ~StrictRequest() override {
    // The thread uses this object's mutex and members, so it must end before they are destroyed.
    // Destroying a std::thread that is still joinable would also end the program.
    if (deliverer_.joinable()) deliverer_.join();
  }

  MaybeError begin(Step step, std::size_t size) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // pending_ falls only when wait hands a result over, so a step that has completed but was not
    // yet waited for still counts as running.
    if (pending_) violations.push_back("a step began while another ran");
    // An error is returned here so that an exchange which goes on too long comes to an end instead
    // of waiting for a result nobody will deliver.
    if (plan_.empty()) {
      violations.push_back("a step beyond the plan");
      return Error("nicht geplant");
    }
    Planned planned = plan_.front();
    plan_.pop_front();
    if (planned.step != step) violations.push_back("steps out of order");
    // available_ starts at 0 and is set by the completion of a queryData, so a non-empty read
    // without a query before it is a violation too.
    if (step == Step::read && size > available_)
      violations.push_back("a read of more than arrived");
    // Like a real read, this hands over at most size bytes: "abcdef" planned and 3 asked gives
    // "abc". The rest is dropped, not kept for the next read.
    if (step == Step::read && planned.data.size() > size) planned.data.resize(size);
    begun.push_back(step);
    // The step is already in begun here, but pending_ stays false, so no result is owed for it.
    if (planned.delivery == Planned::Delivery::refused) return Error(planned.failure);
    pending_ = true;
    if (planned.delivery == Planned::Delivery::inside) {
      // The lock taken at the top is still held, as complete requires. The wait that follows finds
      // result_ set and returns without blocking.
      complete(planned);
    } else if (planned.delivery == Planned::Delivery::later) {
      // The lock is given up before the join because the previous thread needs mutex_ to finish;
      // joining with it held could block both for good. The join itself is needed since assigning
      // to a joinable std::thread ends the program.
      lock.unlock();
      if (deliverer_.joinable()) deliverer_.join();
      // planned is captured by copy because the local one is gone once begin returns, some
      // milliseconds before the thread uses it.
      deliverer_ = std::thread([this, planned] {
        std::this_thread::sleep_for(5ms);
        std::lock_guard<std::mutex> guard(mutex_);
        complete(planned);
      });
    }
    return std::nullopt;
  }

  std::optional<StepResult> wait(Clock::time_point until) override {
    std::unique_lock<std::mutex> lock(mutex_);
    untils.push_back(until);
    // The predicate is checked before blocking, so a result or wake that came before this call is
    // not lost. It also keeps a spurious wake-up from ending the wait.
    changed_.wait_until(lock, until, [this] { return result_.has_value() || woken_; });
    // A result goes before a wake: with both present the wait ends as result, and since woken_ is
    // never cleared, the next wait without a result ends as woken.
    if (!result_) {
      endings.push_back(woken_ ? Ended::woken : Ended::timedOut);
      return std::nullopt;
    }
    endings.push_back(Ended::result);
    StepResult result = std::move(*result_);
    result_.reset();
    // Only here may the next step begin. A wait that ended without a result leaves pending_ set,
    // as the step is still running.
    pending_ = false;
    return result;
  }

  void wake() override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }

  Result<ResponseHead> head() override { return head_; }
  // The view points into lastRead_, so it holds only until the next read completes and replaces
  // those bytes.
  std::string_view readBytes() const override { return lastRead_; }

  std::vector<Step> begun;
  std::vector<std::string> violations;
  std::vector<Clock::time_point> untils;  // what each wait was given
  std::vector<Ended> endings;

 private:
  // Under mutex_.
  void complete(const Planned& planned) {
    // reportedAs changes just the step named in the result. The count, available_ and lastRead_
    // still follow the step that was planned, so the wrong name is the one thing the exchange can
    // object to.
    StepResult result;
    result.step = planned.reportedAs.value_or(planned.step);
    result.bytes = planned.step == Step::read ? planned.data.size() : planned.bytes;
    if (!planned.failure.empty()) result.failure = Error(planned.failure);
    if (planned.step == Step::queryData) available_ = planned.bytes;
    if (planned.step == Step::read) lastRead_ = planned.data;
    result_ = std::move(result);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Planned> plan_;
  ResponseHead head_;
  bool pending_ = false;
  bool woken_ = false;
  std::uint64_t available_ = 0;
  std::optional<StepResult> result_;
  std::string lastRead_;
  std::thread deliverer_;
};

// A sink that keeps everything it is given. It accepts every chunk, while its answer to the status
// is set by acceptStatus. announcedLength stays empty unless announced is called, which tells "no
// length" from a length of 0. The exchange gets a pointer to skip, so the recorder must outlive
// the exchange and any thread that raises the signal.
class Recorder : public ResponseSink {
 public:
  bool status(int code) override {
    statuses.push_back(code);
    return acceptStatus;
  }
  bool data(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  void announced(std::uint64_t total) override { announcedLength = total; }
  const SkipSignal* skipSignal() const override { return &skip; }

  bool acceptStatus = true;
  SkipSignal skip;
  std::vector<int> statuses;
  std::string body;
  std::optional<std::uint64_t> announcedLength;
};

using D = Planned::Delivery;

// Builds the steps of a full exchange: bodyOf({"abc"}) gives send, receive, queryData 3, read
// "abc", queryData 0. The closing 0 marks the end of the body, so even an empty body has one
// query.
std::vector<Planned> bodyOf(std::vector<std::string> pieces, D delivery = D::later) {
  std::vector<Planned> plan{{Step::send, delivery}, {Step::receive, delivery}};
  for (const std::string& piece : pieces) {
    plan.push_back({Step::queryData, delivery, piece.size()});
    plan.push_back({Step::read, delivery, 0, piece});
  }
  plan.push_back({Step::queryData, delivery, 0});
  return plan;
}

// Each row scripts a request and states all that must be seen from outside. A row with a deadline
// under 1s is expected to run into it, and a row with skipAfter to be ended by the skip; the
// checks on the waits rely on this, so new rows must keep to it.
TEST(RunExchange, StepsDeadlineSkipAndEveryOutcome) {
  struct Row {
    const char* name;
    std::vector<Planned> plan;
    ResponseHead head;
    const char* error = nullptr;  // nullptr: success
    std::string body{};
    // Empty when the head gives no usable length: none at all, one that is no number, or one that
    // counts compressed bytes.
    std::optional<std::uint64_t> announced{};
    bool headSeen = true;  // the sink got the status, `location` the head's Location
    std::chrono::milliseconds deadline = 10s;
    std::optional<std::chrono::milliseconds> skipAfter{};
    bool refuseStatus = false;
  };
  const ResponseHead plain{200, "/next", "", ""};
  const ResponseHead six{200, "", " 6\r\n", "identity"};
  std::vector<Planned> readsTooMuch = bodyOf({"abc"});
  readsTooMuch[3].data = "abcdef";  // more than arrived: the fake hands over only what was asked
  // The first chunk is delivered and the following query never completes, so the rows using this
  // also show that the sink keeps "abc" when the exchange fails afterwards.
  const std::vector<Planned> stallsAfterAbc = {{Step::send},
                                               {Step::receive},
                                               {Step::queryData, D::later, 3},
                                               {Step::read, D::later, 0, "abc"},
                                               {Step::queryData, D::never}};
  // In the row that is longer than declared, the sink gets all of "abcd" though 3 was announced:
  // the length is compared after the body was passed on, not used to cut it. The skip rows have a
  // deadline of 60s so that it cannot be what ends them.
  const std::vector<Row> rows = {
      {.name = "completions later",
       .plan = bodyOf({"abc", "def"}),
       .head = six,
       .body = "abcdef",
       .announced = 6},
      {.name = "completions inside the call",
       .plan = bodyOf({"abc", "def"}, D::inside),
       .head = six,
       .body = "abcdef",
       .announced = 6},
      {.name = "a read asks no more than arrived",
       .plan = readsTooMuch,
       .head = plain,
       .body = "abc"},
      {.name = "an empty body", .plan = bodyOf({}), .head = {204, "", "0", ""}, .announced = 0},
      {.name = "shorter than declared",
       .plan = bodyOf({"abc"}),
       .head = {200, "", "10", ""},
       .error = "unvollständige Antwort",
       .body = "abc",
       .announced = 10},
      {.name = "longer than declared",
       .plan = bodyOf({"abc", "d"}),
       .head = {200, "", "3", ""},
       .error = "unvollständige Antwort",
       .body = "abcd",
       .announced = 3},
      {.name = "a compressed length is not the body's",
       .plan = bodyOf({"abc"}),
       .head = {200, "", "10", "gzip"},
       .body = "abc"},
      {.name = "a length that is no number is not checked",
       .plan = bodyOf({"abc"}),
       .head = {200, "", "1x", ""},
       .body = "abc"},
      {.name = "the send fails",
       .plan = {{Step::send, D::later, 0, "", "The connection was reset"}},
       .head = plain,
       .error = "The connection was reset",
       .headSeen = false},
      {.name = "the receive does not begin",
       .plan = {{Step::send}, {Step::receive, D::refused, 0, "", "refused"}},
       .head = plain,
       .error = "refused",
       .headSeen = false},
      {.name = "a read fails",
       .plan = {{Step::send},
                {Step::receive},
                {Step::queryData, D::later, 3},
                {Step::read, D::later, 0, "", "The server returned an invalid response"}},
       .head = plain,
       .error = "The server returned an invalid response"},
      {.name = "the head never comes: the deadline",
       .plan = {{Step::send}, {Step::receive, D::never}},
       .head = plain,
       .error = "Zeitüberschreitung",
       .headSeen = false,
       .deadline = 300ms},
      {.name = "the body stalls: the deadline",
       .plan = stallsAfterAbc,
       .head = plain,
       .error = "Zeitüberschreitung",
       .body = "abc",
       .deadline = 300ms},
      {.name = "a skip while the head is awaited",
       .plan = {{Step::send}, {Step::receive, D::never}},
       .head = plain,
       .error = "abgebrochen",
       .headSeen = false,
       .deadline = 60s,
       .skipAfter = 150ms},
      {.name = "a skip during a blocked read",
       .plan = stallsAfterAbc,
       .head = plain,
       .error = "abgebrochen",
       .body = "abc",
       .deadline = 60s,
       .skipAfter = 150ms},
      {.name = "a completion of another step",
       .plan = {{Step::send}, {Step::receive, D::later, 0, "", "", Step::read}},
       .head = plain,
       .error = "unerwarteter Abschluss eines HTTP-Schritts",
       .headSeen = false},
      {.name = "the sink refuses the status",
       .plan = {{Step::send}, {Step::receive}},
       .head = plain,
       .error = "abgebrochen",
       .refuseStatus = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StrictRequest request(row.plan, row.head);
    Recorder sink;
    sink.acceptStatus = !row.refuseStatus;
    std::thread skipper;
    if (row.skipAfter) {
      skipper = std::thread([&sink, after = *row.skipAfter] {
        std::this_thread::sleep_for(after);
        sink.skip.raise();
      });
    }
    // A value no head contains, so a failure before the head shows that location was left
    // untouched. When the sink refuses the status, location has been set all the same.
    std::string location = "stale";
    const Clock::time_point deadline = Clock::now() + row.deadline;
    const MaybeError error = runExchange(request, deadline, location, sink);
    const Clock::time_point ended = Clock::now();
    // The thread refers to sink, so it is joined before any check: ASSERT_TRUE leaves the function
    // on failure, and a joinable thread destroyed there would end the program.
    if (skipper.joinable()) skipper.join();
    if (row.error == nullptr) {
      EXPECT_FALSE(error.failed()) << error->message();
    } else {
      ASSERT_TRUE(error.failed());
      EXPECT_EQ(error->message(), row.error);
    }
    EXPECT_EQ(sink.body, row.body);
    EXPECT_EQ(sink.announcedLength, row.announced);
    EXPECT_EQ(sink.statuses, row.headSeen ? std::vector<int>{row.head.status} : std::vector<int>{});
    EXPECT_EQ(location, row.headSeen ? row.head.location : "stale");
    EXPECT_EQ(request.violations, std::vector<std::string>{});
    // Every wait runs to the deadline itself, never to a nearer time to look at the skip: only
    // a completion, the skip's wake-up or the deadline ends it.
    for (const Clock::time_point until : request.untils) EXPECT_EQ(until, deadline);
    // All waits but the last must have brought a result. For the skip during the body that is four
    // results (send, receive, queryData, read), then woken.
    std::vector<Ended> completed(request.endings.size(), Ended::result);
    if (!completed.empty() && row.skipAfter) completed.back() = Ended::woken;
    if (!completed.empty() && row.deadline < 1s) completed.back() = Ended::timedOut;
    EXPECT_EQ(request.endings, completed);
    if (row.deadline < 1s) {
      // Guards against giving up early: the timeout may not be reported before the deadline
      // itself.
      EXPECT_GE(ended, deadline);
    }
  }
}

TEST(RunExchange, NothingBeginsOnceTheDeadlineHasPassedOrTheSkipCame) {
  // The two cases are kept apart: the skipped one has 10s left, the late one has a deadline 1ms in
  // the past and no skip.
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skipped" : "too late");
    StrictRequest request(bodyOf({"abc"}), ResponseHead{200, "", "", ""});
    Recorder sink;
    if (skip) sink.skip.raise();
    std::string location;
    const MaybeError error =
        runExchange(request, Clock::now() + (skip ? 10s : -1ms), location, sink);
    ASSERT_TRUE(error.failed());
    EXPECT_EQ(error->message(), skip ? "abgebrochen" : "Zeitüberschreitung");
    // begin records even a step it refuses, so an empty list means that not even the send was
    // tried.
    EXPECT_TRUE(request.begun.empty());
  }
}

TEST(DeclaredLength, DigitsOnlyAndOnlyWhenTheyCountTheBody) {
  EXPECT_EQ(declaredLength("123", ""), 123u);
  EXPECT_EQ(declaredLength(" 0 ", "identity"), 0u);
  // The largest 64-bit value is still accepted; one more, in the list below, must give no length
  // instead of wrapping round to 0.
  EXPECT_EQ(declaredLength("18446744073709551615", ""), 18446744073709551615u);
  for (const char* invalid : {"", " ", "-1", "+1", "1 2", "0x10", "18446744073709551616"}) {
    EXPECT_EQ(declaredLength(invalid, ""), std::nullopt) << '"' << invalid << '"';
  }
  EXPECT_EQ(declaredLength("123", "gzip"), std::nullopt);
}

// A proxy that answers 407: with credentials the request goes out once more (to the proxy,
// which the client's own answerProxyChallenge sees to), and a second 407 is the sink's like
// any other status; without credentials the first one is.
class ChallengedRequest : public StrictRequest {
 public:
  // heads must not be empty: the base gets the last one, though the override of head below is what
  // answers.
  ChallengedRequest(std::vector<Planned> plan, std::vector<ResponseHead> heads, bool credentials)
      : StrictRequest(std::move(plan), heads.back()),
        heads_(heads.begin(), heads.end()),
        credentials_(credentials) {}
  Result<ResponseHead> head() override {
    ResponseHead head = heads_.front();
    // The last head is kept and given again on further calls, so the queue never runs empty.
    if (heads_.size() > 1) heads_.pop_front();
    return head;
  }
  bool answerProxyChallenge() override {
    ++challenges;
    return credentials_;
  }
  int challenges = 0;

 private:
  std::deque<ResponseHead> heads_;
  bool credentials_;
};

TEST(RunExchange, AProxyThatAsksForCredentialsIsAnsweredOnce) {
  const ResponseHead challenge{407, "", "", ""};
  const ResponseHead ok{200, "", "3", ""};
  // The second send and receive stand for the repeated request, and the body follows only them:
  // nothing is read from the response that carried the challenge.
  std::vector<Planned> resent = {{Step::send}, {Step::receive}};
  for (const Planned& step : bodyOf({"abc"})) resent.push_back(step);
  const struct {
    const char* name;
    std::vector<Planned> plan;
    std::vector<ResponseHead> heads;
    bool credentials;
    std::vector<int> statuses;
    std::string body;
    int challenges;
  } rows[] = {
      {"answered", resent, {challenge, ok}, true, {200}, "abc", 1},
      {"refused again",
       {{Step::send}, {Step::receive}, {Step::send}, {Step::receive}},
       {challenge, challenge},
       true,
       {407},
       "",
       1},
      {"no credentials", {{Step::send}, {Step::receive}}, {challenge}, false, {407}, "", 1},
      {"no challenge", bodyOf({"abc"}), {ok}, true, {200}, "abc", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChallengedRequest request(row.plan, row.heads, row.credentials);
    Recorder sink;
    // Refusing the 407 ends the exchange at the status, so the plans for those rows need no body
    // steps. Only a row that expects 200 accepts it and goes on to read.
    sink.acceptStatus = false;
    if (row.statuses == std::vector<int>{200}) sink.acceptStatus = true;
    std::string location;
    (void)runExchange(request, Clock::now() + 10s, location, sink);
    // In the answered row only 200 may appear: a challenge that is answered is not shown to the
    // sink.
    EXPECT_EQ(sink.statuses, row.statuses);
    EXPECT_EQ(sink.body, row.body);
    EXPECT_EQ(request.challenges, row.challenges);
    EXPECT_EQ(request.violations, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace update
