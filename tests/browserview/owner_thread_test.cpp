// The owner-thread check, built in whatever the build type (this program links the browser view
// compiled with VESK_CHECK_OWNER_THREAD=1): a call from a thread that does not own the object
// ends the process with the operation's name; a call from the owner goes through.

#include "browserview/owner_thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browserview/binding.h"
#include "browserview/rpc.h"

static_assert(VESK_CHECK_OWNER_THREAD == 1, "this program tests the check compiled in");

namespace {

using browserview::rpc::Dispatcher;

void onForeignThread(const std::function<void()>& call) { std::thread(call).join(); }

std::string diedFor(const std::string& operation) {
  return operation + " von einem fremden Thread aufgerufen";
}

struct DispatcherCall {
  const char* operation;
  std::function<void(Dispatcher&)> call;
};

const std::vector<DispatcherCall>& dispatcherCalls() {
  static const std::vector<DispatcherCall> calls = {
      {"rpc::Dispatcher::add",
       [](Dispatcher& d) { d.add("veskF", browserview::makeBoundFunction([] {})); }},
      {"rpc::Dispatcher::bind",
       [](Dispatcher& d) {
         (void)d.bind("veskF", browserview::makeBoundFunction([] {}), "window.post");
       }},
      {"rpc::Dispatcher::restrictToOrigin",
       [](Dispatcher& d) { d.restrictToOrigin("https://server:443"); }},
      {"rpc::Dispatcher::documentStarted", [](Dispatcher& d) { d.documentStarted(); }},
      {"rpc::Dispatcher::handle",
       [](Dispatcher& d) { (void)d.handle(R"({"id":1,"name":"veskF","args":[]})", ""); }},
      {"rpc::Dispatcher::answer",
       [](Dispatcher& d) { (void)d.answer(R"({"id":1,"name":"veskF","args":[]})", ""); }},
      {"rpc::Dispatcher::receive", [](Dispatcher& d) { (void)d.receive(std::nullopt, ""); }},
      {"rpc::Dispatcher::logOncePerDocument", [](Dispatcher& d) { d.logOncePerDocument("line"); }},
  };
  return calls;
}

TEST(OwnerThreadDeathTest, EveryDispatcherOperationFromAnotherThreadEndsTheProcess) {
  for (const DispatcherCall& c : dispatcherCalls()) {
    Dispatcher dispatcher([](const std::string&) {});
    EXPECT_DEATH(onForeignThread([&] { c.call(dispatcher); }), diedFor(c.operation)) << c.operation;
  }
}

TEST(OwnerThreadDeathTest, EveryDispatcherOperationFromTheOwnerGoesThrough) {
  std::vector<std::string> log;
  Dispatcher dispatcher([&](const std::string& line) { log.push_back(line); });
  for (const DispatcherCall& c : dispatcherCalls()) c.call(dispatcher);
  // Reached the table and the log: the calls were carried out, not only let through.
  dispatcher.restrictToOrigin("");
  EXPECT_EQ(dispatcher.handle(R"({"id":3,"name":"veskF","args":[]})", "https://server"),
            browserview::rpc::rejectScript(3, browserview::rpc::kCallNotAllowed));
  EXPECT_FALSE(log.empty());
}

// The owner is the thread that made the dispatcher, not the first one to use it, nor the
// program's main thread.
TEST(OwnerThreadDeathTest, ADispatcherMadeOnAnotherThreadBelongsToThatThread) {
  std::unique_ptr<Dispatcher> dispatcher;
  std::optional<std::string> answer;
  onForeignThread([&] {
    dispatcher = std::make_unique<Dispatcher>([](const std::string&) {});
    dispatcher->add("veskF", browserview::makeBoundFunction([] { return 7; }));
    answer = dispatcher->handle(R"({"id":1,"name":"veskF","args":[]})", "");
  });
  EXPECT_EQ(answer, browserview::rpc::resolveScript(1, "7"));
  EXPECT_DEATH((void)dispatcher->handle(R"({"id":2,"name":"veskF","args":[]})", ""),
               diedFor("rpc::Dispatcher::handle"));
}

TEST(OwnerThreadDeathTest, TheCheckItselfNamesTheOperationGiven) {
  const browserview::OwnerThread owner;
  EXPECT_TRUE(owner.isCurrent());
  owner.check("Sample::operation");  // the owner: nothing happens
  bool foreignIsCurrent = true;
  onForeignThread([&] { foreignIsCurrent = owner.isCurrent(); });
  EXPECT_FALSE(foreignIsCurrent);
  EXPECT_DEATH(onForeignThread([&] { owner.check("Sample::operation"); }),
               diedFor("Sample::operation"));
}

}  // namespace

// Death tests start the program anew for each case ("threadsafe"): the processes here have
// threads (the display thread on Linux), which a plain fork would not carry over. The program
// ends without tearing down static objects, as the program itself does: the display thread may
// still be inside GTK.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
