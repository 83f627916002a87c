// The capture's decisions beside the key rules: forgetting a closed view, the window menu of an
// Alt release, and whether a hook set anew found its predecessor still being called.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browserview/document_view.h"
#include "fake_view.h"
#include "keys/alt_menu.h"
#include "keys/hook_renewal.h"
#include "keys/key_rules.h"

namespace {

using keys::KeyRules;
using keys::Verdict;
using testsupport::FakeView;

constexpr std::uintptr_t kDown = 256, kUp = 257, kSysDown = 260, kSysUp = 261;

TEST(KeyRulesForget, ForgottenViewKeepsNoReferenceAndItsKeysEndWithoutAKeyUp) {
  auto a = std::make_shared<FakeView>(1);
  auto b = std::make_shared<FakeView>(2);
  std::shared_ptr<browserview::BrowserView> front = a;
  KeyRules rules(keys::KeyContext{[&] { return front; }, [] { return false; }});
  EXPECT_EQ(rules.decide(0, kDown, keys::kVkLeftWin, 0), Verdict::withhold);
  front = b;
  EXPECT_EQ(rules.decide(0, kDown, keys::kVkRightWin, 0), Verdict::withhold);
  front = nullptr;

  const std::weak_ptr<browserview::BrowserView> watch = a;
  rules.forget(a);
  a->runPosted();
  const std::size_t scriptsOfA = a->argumentsOf("eval").size();
  a.reset();
  EXPECT_TRUE(watch.expired()) << "the rules still hold the forgotten view";
  EXPECT_EQ(scriptsOfA, 1u);  // its key-down only: the page is gone, nothing more is sent
  EXPECT_EQ(rules.held(keys::kVkLeftWin), KeyRules::Held::released);
  // The other page keeps its key.
  EXPECT_EQ(rules.heldBy(keys::kVkRightWin), b);
  // The forgotten key's own key-up is withheld and goes nowhere.
  EXPECT_EQ(rules.decide(0, kUp, keys::kVkLeftWin, 0), Verdict::withhold);
  EXPECT_EQ(rules.held(keys::kVkLeftWin), KeyRules::Held::none);
  EXPECT_EQ(rules.decide(0, kUp, keys::kVkRightWin, 0), Verdict::withhold);
  b->runPosted();
  EXPECT_EQ(b->argumentsOf("eval").size(), 2u);
}

// The keys go to a view's documents (document_view.h): forgetting the view forgets their keys.
TEST(KeyRulesForget, AViewsDocumentsAreForgottenWithIt) {
  auto a = std::make_shared<FakeView>(1);
  std::vector<std::string> scripts;
  auto document = std::make_shared<browserview::DocumentView>(
      a, a->nativeWindow(), [&scripts](std::string script) { scripts.push_back(script); });
  std::shared_ptr<browserview::BrowserView> front = document;
  KeyRules rules(keys::KeyContext{[&] { return front; }, [] { return false; }});
  EXPECT_EQ(rules.decide(0, kDown, keys::kVkLeftWin, 0), Verdict::withhold);
  front = nullptr;
  rules.forget(a);
  EXPECT_EQ(rules.held(keys::kVkLeftWin), KeyRules::Held::released);
  EXPECT_EQ(rules.decide(0, kUp, keys::kVkLeftWin, 0), Verdict::withhold);
  a->runPosted();
  EXPECT_EQ(scripts.size(), 1u) << "a key-up reached the forgotten view's document";
}

// One key event the hook saw, or (vk 0) the window menu the system is about to open.
struct Event {
  std::uint32_t vk;
  std::uintptr_t wParam;
  Verdict verdict;
  bool swallowed = false;  // for a menu: the answer expected
};

constexpr Event menu(bool swallowed) { return Event{0, 0, Verdict::passOn, swallowed}; }

TEST(AltMenuGuard, SwallowsOnlyTheMenuOfAnAltReleaseAfterAWithheldKey) {
  constexpr Verdict pass = Verdict::passOn, hold = Verdict::withhold;
  const struct {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"lone Alt",
       {{keys::kVkLeftAlt, kSysDown, pass}, {keys::kVkLeftAlt, kSysUp, pass}, menu(false)}},
      {"Alt+Tab withheld",
       {{keys::kVkLeftAlt, kSysDown, pass},
        {keys::kVkTab, kSysDown, hold},
        {keys::kVkTab, kSysUp, hold},
        {keys::kVkLeftAlt, kUp, pass},
        menu(true)}},
      {"only once per release",
       {{keys::kVkAlt, kSysDown, pass},
        {keys::kVkLeftWin, kSysDown, hold},
        {keys::kVkAlt, kUp, pass},
        menu(true),
        menu(false)}},
      {"auto-repeated Alt keeps what was withheld",
       {{keys::kVkRightAlt, kSysDown, pass},
        {keys::kVkEscape, kSysDown, hold},
        {keys::kVkRightAlt, kSysDown, pass},
        {keys::kVkRightAlt, kSysUp, pass},
        menu(true)}},
      {"withheld before Alt went down",
       {{keys::kVkLeftWin, kDown, hold},
        {keys::kVkLeftWin, kUp, hold},
        {keys::kVkLeftAlt, kSysDown, pass},
        {keys::kVkLeftAlt, kUp, pass},
        menu(false)}},
      {"next Alt press starts afresh",
       {{keys::kVkLeftAlt, kSysDown, pass},
        {keys::kVkTab, kSysDown, hold},
        {keys::kVkLeftAlt, kUp, pass},
        {keys::kVkLeftAlt, kSysDown, pass},
        {keys::kVkLeftAlt, kUp, pass},
        menu(false)}},
      {"keys typed after the release reach the hook before the window's menu",
       {{keys::kVkLeftAlt, kSysDown, pass},
        {keys::kVkTab, kSysDown, hold},
        {keys::kVkLeftAlt, kUp, pass},
        {65, kDown, pass},
        {65, kUp, pass},
        menu(true)}},
      {"keys passed on with Alt: the window saw them (no menu comes); nothing swallowed",
       {{keys::kVkLeftAlt, kSysDown, pass},
        {65, kSysDown, pass},
        {keys::kVkLeftAlt, kUp, pass},
        menu(false)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys::AltMenuGuard guard;
    int index = 0;
    for (const Event& event : c.events) {
      SCOPED_TRACE(index++);
      if (event.vk == 0) {
        EXPECT_EQ(guard.takeMenu(), event.swallowed);
      } else {
        guard.observe(event.vk, event.wParam, event.verdict);
      }
    }
  }
}

TEST(HookWitness, TellsWhetherTheReplacedHookWasCalledWithinThePassOn) {
  const struct {
    const char* name;
    bool withheldFirst;  // the first event after the renewal is withheld (no pass-on)
    bool witnessCalled;  // the old hook is still in the chain
  } cases[] = {
      {"old hook alive", false, true},
      {"old hook removed", false, false},
      {"answer waits for an event passed on", true, true},
      {"removed, after a withheld event", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys::HookWitness witness;
    // Before any renewal a pass-on gives no answer.
    EXPECT_FALSE(witness.enter());
    EXPECT_EQ(witness.passedOn(), std::nullopt);
    witness.leave();

    EXPECT_TRUE(witness.renewed());
    EXPECT_FALSE(witness.renewed()) << "a second renewal keeps the first witness";
    if (c.withheldFirst) {
      EXPECT_FALSE(witness.enter());
      witness.leave();  // withheld: no pass-on, no answer
    }
    EXPECT_FALSE(witness.enter());
    if (c.witnessCalled) {
      EXPECT_TRUE(witness.enter()) << "a call within the pass-on is the witness's";
      witness.leave();
    }
    EXPECT_EQ(witness.passedOn(), std::optional<bool>(c.witnessCalled));
    witness.leave();
    // Answered once; the next renewal waits again.
    EXPECT_FALSE(witness.enter());
    EXPECT_EQ(witness.passedOn(), std::nullopt);
    witness.leave();
    EXPECT_TRUE(witness.renewed());
  }
}

TEST(RenewalLog, OneLineAMinuteAndNoneForAHookStillCalled) {
  using Clock = keys::RenewalLog::Clock;
  using std::chrono::seconds;
  const Clock::time_point start{};
  const struct {
    int at;  // seconds after the start
    bool witnessCalled;
    bool logs;
  } steps[] = {
      {0, true, false},  {1, false, true},  {30, false, false}, {60, false, false},
      {61, true, false}, {62, false, true}, {200, false, true},
  };
  keys::RenewalLog log;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    EXPECT_EQ(log.shouldLog(step.witnessCalled, start + seconds(step.at)), step.logs);
  }
}

}  // namespace
