#include "keys/key_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_view.h"

namespace {

using keys::KeyRules;
using keys::Verdict;

constexpr std::uint32_t kAlt = 0x20;       // LLKHF_ALTDOWN
constexpr std::uint32_t kInjected = 0x10;  // LLKHF_INJECTED: never looked at
constexpr std::uint32_t kVkLeftAlt = 164, kVkLeftCtrl = 162, kVkLeftShift = 160, kVkA = 65;
// The only messages the rules act on. The system pair is what Windows sends while Alt is down, so
// Tab pressed with Alt comes as 260, but its release after Alt is up comes as 257.
constexpr std::uintptr_t kDown = 256, kUp = 257, kSysDown = 260, kSysUp = 261;

using testsupport::FakeView;

// One event and the world at that moment.
struct Step {
  char front;  // 'A' or 'B': that session window in front; '-': the main window or another one
  std::uintptr_t wParam;
  std::uint32_t vkCode;
  std::uint32_t flags = 0;
  bool ctrl = false;  // what GetAsyncKeyState(VK_CONTROL) answers
  Verdict verdict = Verdict::passOn;
  // What reaches the pages through this event: "A down Tab; B up MetaLeft".
  std::vector<std::string> sent = {};
  // What is remembered of the four keys afterwards: "9>A 91>system".
  std::string held = "";
  int nCode = 0;
  bool closeA = false;  // session window A closes (its view is gone) before this event
  // Before this event, after closeA: releaseAll(), and what it sends to the pages.
  bool releaseAll = false;
  std::vector<std::string> released = {};
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // The Linux form: the page in front forwards the keys it gets, and each event carries its
  // own modifier state (here: the Alt flag and the step's Ctrl).
  bool pageForwards = false;
};

constexpr Verdict kPass = Verdict::passOn;
constexpr Verdict kHold = Verdict::withhold;
constexpr Verdict kPage = Verdict::toPage;
constexpr std::uint32_t kVkRightCtrl = 163, kVkMenu = 18;

std::string script(const std::string& shorthand) {
  // "A down Tab alt+shift" -> what page A evaluates; no fourth word: no modifier held.
  const auto first = shorthand.find(' ');
  const auto second = shorthand.find(' ', first + 1);
  const auto third = shorthand.find(' ', second + 1);
  const std::string held =
      third == std::string::npos ? "" : "+" + shorthand.substr(third + 1) + "+";
  const auto flag = [&held](const char* name) {
    return held.find(std::string("+") + name + "+") != std::string::npos ? "true" : "false";
  };
  return shorthand.substr(0, first) + " window.veskKey && window.veskKey(\"" +
         shorthand.substr(first + 1, second - first - 1) + "\", \"" +
         shorthand.substr(second + 1, third - second - 1) + "\", {alt: " + flag("alt") +
         ", ctrl: " + flag("ctrl") + ", shift: " + flag("shift") + ", meta: " + flag("meta") + "})";
}

const std::vector<Case> kCases = {
    {"alt_tab_in_a_session_window",
     {{'A', kSysDown, kVkLeftAlt, kAlt},
      {'A', kSysDown, keys::kVkTab, kAlt, false, kHold, {"A down Tab alt"}, "9>A"},
      {'A', kSysUp, keys::kVkTab, kAlt, false, kHold, {"A up Tab alt"}},
      {'A', kUp, kVkLeftAlt}}},
    // Tab's key-up carries no Alt flag any more, and still goes to the page that had its down.
    {"alt_released_before_tab",
     {{'A', kSysDown, kVkLeftAlt, kAlt},
      {'A', kSysDown, keys::kVkTab, kAlt, false, kHold, {"A down Tab alt"}, "9>A"},
      {'A', kUp, kVkLeftAlt, 0, false, kPass, {}, "9>A"},
      {'A', kUp, keys::kVkTab, 0, false, kHold, {"A up Tab"}}}},
    {"alt_shift_tab_counts_as_alt_tab",
     {{'A', kSysDown, kVkLeftShift, kAlt},
      {'A', kSysDown, keys::kVkTab, kAlt, false, kHold, {"A down Tab alt+shift"}, "9>A"},
      {'A', kSysUp, keys::kVkTab, kAlt, false, kHold, {"A up Tab alt+shift"}},
      {'A', kSysUp, kVkLeftShift, kAlt}}},
    {"ctrl_released_before_escape",
     {{'A', kDown, kVkLeftCtrl, 0, true},
      {'A', kDown, keys::kVkEscape, 0, true, kHold, {"A down Escape ctrl"}, "27>A"},
      {'A', kUp, kVkLeftCtrl, 0, false, kPass, {}, "27>A"},
      {'A', kUp, keys::kVkEscape, 0, false, kHold, {"A up Escape"}}}},
    {"alt_escape",
     {{'A', kSysDown, keys::kVkEscape, kAlt, false, kHold, {"A down Escape alt"}, "27>A"},
      {'A', kSysUp, keys::kVkEscape, kAlt, false, kHold, {"A up Escape alt"}}}},
    // The key-down went to the system, so its key-up does too, even with a modifier down by then.
    {"escape_and_tab_alone_pass_on_also_in_a_session_window",
     {{'A', kDown, keys::kVkEscape, 0, false, kPass, {}, "27>system"},
      {'A', kDown, kVkLeftCtrl, 0, true, kPass, {}, "27>system"},
      {'A', kUp, keys::kVkEscape, 0, true, kPass},
      {'A', kDown, keys::kVkTab, 0, false, kPass, {}, "9>system"},
      {'A', kSysDown, kVkLeftAlt, kAlt, false, kPass, {}, "9>system"},
      {'A', kSysUp, keys::kVkTab, kAlt, false, kPass}}},
    {"other_keys_pass_on_with_any_modifier",
     {{'A', kSysDown, kVkA, kAlt, true},
      {'A', kSysUp, kVkA, kAlt, true},
      {'A', kDown, kVkLeftCtrl, 0, true},
      {'A', kUp, kVkLeftAlt, kAlt}}},
    {"windows_key_auto_repeat_is_forwarded_each_time",
     {{'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft meta"}, "91>A"},
      {'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft meta"}, "91>A"},
      {'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft meta"}, "91>A"},
      {'A', kUp, keys::kVkLeftWin, 0, false, kHold, {"A up MetaLeft"}}}},
    {"both_windows_keys_at_once",
     {{'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft meta"}, "91>A"},
      {'A', kDown, keys::kVkRightWin, 0, false, kHold, {"A down MetaRight meta"}, "91>A 92>A"},
      {'A', kUp, keys::kVkLeftWin, 0, false, kHold, {"A up MetaLeft meta"}, "92>A"},
      {'A', kUp, keys::kVkRightWin, 0, false, kHold, {"A up MetaRight"}}}},
    {"windows_key_released_after_the_main_window_came_to_front",
     {{'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft meta"}, "91>A"},
      {'-', kUp, keys::kVkLeftWin, 0, false, kHold, {"A up MetaLeft"}}}},
    // Windows got the key-down, so it gets the key-up: its Windows key would stay down otherwise.
    {"windows_key_pressed_in_the_main_window_released_over_a_session_window",
     {{'-', kDown, keys::kVkLeftWin, 0, false, kPass, {}, "91>system"},
      {'A', kUp, keys::kVkLeftWin, 0, false, kPass}}},
    {"key_up_goes_to_the_session_page_that_had_the_key_down",
     {{'A', kDown, keys::kVkRightWin, 0, false, kHold, {"A down MetaRight meta"}, "92>A"},
      {'B', kUp, keys::kVkRightWin, 0, false, kHold, {"A up MetaRight"}}}},
    {"auto_repeat_after_the_foreground_moved_to_another_session_window",
     {{'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft meta"}, "91>A"},
      {'B',
       kDown,
       keys::kVkLeftWin,
       0,
       false,
       kHold,
       {"A up MetaLeft meta", "B down MetaLeft meta"},
       "91>B"},
      {'A', kUp, keys::kVkLeftWin, 0, false, kHold, {"B up MetaLeft"}}}},
    {"auto_repeat_after_the_foreground_moved_to_the_main_window",
     {{'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft meta"}, "91>A"},
      {'-', kDown, keys::kVkLeftWin, 0, false, kPass, {"A up MetaLeft meta"}, "91>system"},
      {'A', kUp, keys::kVkLeftWin, 0, false, kPass}}},
    {"auto_repeat_of_tab_after_alt_was_released",
     {{'A', kSysDown, keys::kVkTab, kAlt, false, kHold, {"A down Tab alt"}, "9>A"},
      {'A', kDown, keys::kVkTab, 0, false, kPass, {"A up Tab"}, "9>system"},
      {'A', kUp, keys::kVkTab, 0, false, kPass}}},
    {"session_window_closed_between_down_and_up",
     {{'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft meta"}, "91>A"},
      {'B', kUp, keys::kVkLeftWin, 0, false, kHold, {}, "", 0, true}}},
    {"session_window_closed_before_an_auto_repeat",
     {{'A', kDown, keys::kVkEscape, kAlt, false, kHold, {"A down Escape alt"}, "27>A"},
      {'B', kDown, keys::kVkEscape, kAlt, false, kHold, {"B down Escape alt"}, "27>B", 0, true},
      {'B', kUp, keys::kVkEscape, 0, false, kHold, {"B up Escape"}}}},
    // A key-up whose key-down was not seen: forwarded when named and a session window is in front.
    {"unseen_key_down",
     {{'A', kUp, keys::kVkRightWin, 0, false, kHold, {"A up MetaRight"}},
      {'-', kUp, keys::kVkRightWin, 0, false, kPass},
      {'A', kSysUp, keys::kVkTab, kAlt, false, kHold, {"A up Tab alt"}},
      {'A', kUp, keys::kVkTab, 0, false, kPass},
      {'A', kUp, keys::kVkEscape, 0, true, kHold, {"A up Escape ctrl"}}}},
    {"main_window_in_front_everything_passes_on",
     {{'-', kSysDown, keys::kVkTab, kAlt, false, kPass, {}, "9>system"},
      {'-', kSysUp, keys::kVkTab, kAlt, false, kPass},
      {'-', kDown, keys::kVkEscape, 0, true, kPass, {}, "27>system"},
      {'-', kUp, keys::kVkEscape, 0, true, kPass},
      {'-', kDown, keys::kVkRightWin, 0, false, kPass, {}, "92>system"},
      {'-', kUp, keys::kVkRightWin, 0, false, kPass}}},
    {"ncode_other_than_action_passes_on_untouched",
     {{'A', kDown, keys::kVkLeftWin, 0, false, kPass, {}, "", 3},
      {'A', kSysDown, keys::kVkTab, kAlt, false, kPass, {}, "", -1},
      {'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft meta"}, "91>A"},
      {'A', kUp, keys::kVkLeftWin, 0, false, kPass, {}, "91>A", 3},
      {'A', kUp, keys::kVkLeftWin, 0, false, kHold, {"A up MetaLeft"}}}},
    {"injected_events_count_like_typed_ones",
     {{'A', kSysDown, keys::kVkTab, kAlt | kInjected, false, kHold, {"A down Tab alt"}, "9>A"},
      {'A', kDown, keys::kVkLeftWin, kInjected, false, kHold, {"A down MetaLeft meta"}, "9>A 91>A"},
      {'A', kUp, keys::kVkLeftWin, kInjected, false, kHold, {"A up MetaLeft"}, "9>A"},
      {'A', kUp, keys::kVkTab, kInjected, false, kHold, {"A up Tab"}}}},
    // The page gets its ups at once; the keys' own ups later are withheld, not sent again; a
    // key the system got is left alone; a new key-down decides afresh.
    {"release_all_ends_every_forwarded_key",
     {{'A', kSysDown, keys::kVkTab, kAlt, false, kHold, {"A down Tab alt"}, "9>A"},
      {'-', kDown, keys::kVkLeftWin, 0, false, kPass, {}, "9>A 91>system"},
      {'B',
       kDown,
       keys::kVkRightWin,
       0,
       false,
       kHold,
       {"B down MetaRight meta"},
       "9>A 91>system 92>B"},
      {'-',
       kUp,
       keys::kVkTab,
       0,
       false,
       kHold,
       {},
       "91>system 92>released",
       0,
       false,
       true,
       {"A up Tab meta", "B up MetaRight meta"}},
      {'-', kUp, keys::kVkLeftWin, 0, false, kPass, {}, "92>released"},
      {'B', kDown, keys::kVkRightWin, 0, false, kHold, {"B down MetaRight meta"}, "92>B"}}},
    // A page that closed gets nothing; its key is still ended.
    {"release_all_after_the_page_closed",
     {{'A', kSysDown, keys::kVkEscape, kAlt, false, kHold, {"A down Escape alt"}, "27>A"},
      {'A', kSysUp, keys::kVkEscape, kAlt, false, kHold, {}, "", 0, true, true, {}}}},
    // The hook's own view of the modifiers, from the modifier keys' events it has seen (the
    // generic codes too, and Alt without its flag, as keys injected under Wine come).
    {"modifiers_are_the_ones_seen_in_the_stream",
     {{'A', kDown, kVkRightCtrl},
      {'A', kDown, kVkLeftShift},
      {'A', kDown, keys::kVkLeftWin, 0, false, kHold, {"A down MetaLeft ctrl+shift+meta"}, "91>A"},
      {'A', kUp, kVkRightCtrl, 0, false, kPass, {}, "91>A"},
      {'A', kDown, kVkMenu, 0, false, kPass, {}, "91>A"},
      {'A',
       kDown,
       keys::kVkRightWin,
       0,
       false,
       kHold,
       {"A down MetaRight alt+shift+meta"},
       "91>A 92>A"},
      {'A', kUp, kVkMenu, 0, false, kPass, {}, "91>A 92>A"},
      {'A', kUp, kVkLeftShift, 0, false, kPass, {}, "91>A 92>A"},
      {'A', kUp, keys::kVkLeftWin, 0, false, kHold, {"A up MetaLeft meta"}, "92>A"},
      {'A', kUp, keys::kVkRightWin, 0, false, kHold, {"A up MetaRight"}},
      {'A', kDown, keys::kVkTab, kAlt | kInjected, false, kHold, {"A down Tab alt"}, "9>A"}}},
    // Only the four message identifiers are key-downs or key-ups.
    {"other_messages_pass_on",
     {{'A', 258, keys::kVkLeftWin, 0, false, kPass},
      {'A', 0, keys::kVkTab, kAlt, false, kPass},
      {'A', 262, keys::kVkEscape, kAlt, true, kPass}}},
    // Linux: what goes to the page in front goes on into it, its script forwards it; only
    // pages elsewhere get scripts, with the modifiers of the event at hand.
    {"page_in_front_forwards_its_own_keys",
     {{'A', kSysDown, keys::kVkTab, kAlt, false, kPage, {}, "9>A"},
      {'A', kSysUp, keys::kVkTab, kAlt, false, kPage},
      {'A', kDown, keys::kVkEscape, 0, true, kPage, {}, "27>A"},
      {'A', kUp, keys::kVkEscape, 0, false, kPage},
      {'A', kUp, keys::kVkRightWin, 0, false, kPage},
      {'-', kDown, keys::kVkLeftWin, 0, false, kPass, {}, "91>system"},
      {'A', kUp, keys::kVkLeftWin, 0, false, kPass},
      {'A', kDown, keys::kVkTab, 0, false, kPass, {}, "9>system"}},
     true},
    {"page_in_front_ends_its_own_auto_repeat",
     {{'A', kSysDown, keys::kVkTab, kAlt, false, kPage, {}, "9>A"},
      {'A', kDown, keys::kVkTab, 0, false, kPass, {}, "9>system"},
      {'A', kUp, keys::kVkTab, 0, false, kPass}},
     true},
    {"pages_elsewhere_get_scripts",
     {{'A', kDown, keys::kVkLeftWin, 0, false, kPage, {}, "91>A"},
      {'B', kDown, keys::kVkLeftWin, 0, true, kPage, {"A up MetaLeft ctrl"}, "91>B"},
      {'A', kUp, keys::kVkLeftWin, kAlt, false, kHold, {"B up MetaLeft alt"}},
      {'B', kDown, keys::kVkRightWin, 0, false, kPage, {}, "92>B"},
      {'-', kUp, keys::kVkRightWin, 0, false, kHold, {"B up MetaRight"}},
      {'A', kSysDown, keys::kVkEscape, kAlt, false, kPage, {}, "27>A"},
      // Released with the state of the last event (Alt with the Escape).
      {'B', kUp, keys::kVkEscape, 0, false, kHold, {}, "", 0, false, true, {"A up Escape alt"}},
      {'A', kSysDown, keys::kVkTab, kAlt, false, kPage, {}, "9>A"},
      {'A', kSysUp, keys::kVkTab, kAlt, false, kHold, {}, "", 0, false, true, {"A up Tab alt"}}},
     true},
};

std::string heldText(const KeyRules& rules,
                     const std::map<char, std::shared_ptr<FakeView>>& sessions) {
  std::string text;
  for (std::uint32_t vk : {keys::kVkTab, keys::kVkEscape, keys::kVkLeftWin, keys::kVkRightWin}) {
    std::string where;
    switch (rules.held(vk)) {
      case KeyRules::Held::none:
        continue;
      case KeyRules::Held::passedOn:
        where = "system";
        break;
      case KeyRules::Held::released:
        where = "released";
        break;
      case KeyRules::Held::forwarded:
        where = "gone";
        for (const auto& [letter, view] : sessions) {
          if (view && rules.heldBy(vk) == view) where = std::string(1, letter);
        }
        break;
    }
    text += (text.empty() ? "" : " ") + std::to_string(vk) + ">" + where;
  }
  return text;
}

class KeyRulesTable : public testing::TestWithParam<Case> {};

TEST_P(KeyRulesTable, DecisionsScriptsAndHeldKeys) {
  // What reaches the pages, each script after its page's letter.
  std::vector<std::string> pages;
  std::map<char, std::shared_ptr<FakeView>> sessions;
  for (char letter : {'A', 'B'}) {
    auto view = std::make_shared<FakeView>(letter);
    view->onCall = [&pages, letter](const std::string& call) {
      pages.push_back(std::string(1, letter) + " " + call.substr(call.find(' ') + 1));
    };
    sessions[letter] = view;
  }
  char front = '-';
  bool ctrl = false;
  int ctrlQueries = 0;
  std::uint32_t flags = 0;
  std::function<keys::Modifiers()> eventModifiers;
  if (GetParam().pageForwards) {
    eventModifiers = [&] { return keys::Modifiers{(flags & kAlt) != 0, ctrl, false, false}; };
  }
  KeyRules rules(keys::KeyContext{[&]() -> std::shared_ptr<browserview::BrowserView> {
                                    auto found = sessions.find(front);
                                    return found == sessions.end() ? nullptr : found->second;
                                  },
                                  [&] {
                                    ++ctrlQueries;
                                    return ctrl;
                                  },
                                  eventModifiers, GetParam().pageForwards});
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    if (step.closeA) sessions['A'].reset();
    if (step.releaseAll) {
      pages.clear();
      rules.releaseAll();
      EXPECT_TRUE(pages.empty());
      for (auto& [letter, view] : sessions) {
        if (view) view->runPosted();
      }
      std::vector<std::string> expected;
      for (const auto& sent : step.released) expected.push_back(script(sent));
      EXPECT_EQ(pages, expected) << "sent by releaseAll";
    }
    front = step.front;
    ctrl = step.ctrl;
    flags = step.flags;
    ctrlQueries = 0;
    pages.clear();
    EXPECT_EQ(rules.decide(step.nCode, step.wParam, step.vkCode, step.flags), step.verdict);
    // Nothing runs on a page inside the decision: the scripts are only posted.
    EXPECT_TRUE(pages.empty());
    for (auto& [letter, view] : sessions) {
      if (view) view->runPosted();
    }
    std::vector<std::string> expected;
    for (const auto& sent : step.sent) expected.push_back(script(sent));
    EXPECT_EQ(pages, expected);
    EXPECT_EQ(heldText(rules, sessions), step.held);
    // The Ctrl state is asked only about an Escape that has no Alt flag.
    if (step.vkCode != keys::kVkEscape || (step.flags & kAlt) != 0) {
      EXPECT_EQ(ctrlQueries, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Events, KeyRulesTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(KeyRules, ScriptQuotesItsArgumentsAndCarriesTheModifiers) {
  EXPECT_EQ(keys::keyScript(true, "Tab", {true, false, true, false}),
            "window.veskKey && window.veskKey(\"down\", \"Tab\", "
            "{alt: true, ctrl: false, shift: true, meta: false})");
  EXPECT_EQ(keys::keyScript(false, "Meta\"Left\\", {false, true, false, true}),
            "window.veskKey && window.veskKey(\"up\", \"Meta\\\"Left\\\\\", "
            "{alt: false, ctrl: true, shift: false, meta: true})");
}

TEST(KeyRules, KeyNamesFollowTheirConditions) {
  // Stands in where the answer must not depend on Ctrl. A call is recorded as a failure, but the
  // test goes on to the remaining checks.
  const auto never = [] {
    ADD_FAILURE() << "Ctrl asked";
    return true;
  };
  EXPECT_EQ(keys::keyName(keys::kVkTab, kAlt, never), keys::KeyName::tab);
  EXPECT_EQ(keys::keyName(keys::kVkTab, 0, never), keys::KeyName::none);
  EXPECT_EQ(keys::keyName(keys::kVkEscape, kAlt, never), keys::KeyName::escape);
  // Without Alt, only the Ctrl answer decides whether Escape is named, so both answers are tried.
  EXPECT_EQ(keys::keyName(keys::kVkEscape, 0, [] { return true; }), keys::KeyName::escape);
  EXPECT_EQ(keys::keyName(keys::kVkEscape, 0, [] { return false; }), keys::KeyName::none);
  EXPECT_EQ(keys::keyName(keys::kVkLeftWin, 0, never), keys::KeyName::metaLeft);
  EXPECT_EQ(keys::keyName(keys::kVkRightWin, 0, never), keys::KeyName::metaRight);
  EXPECT_EQ(keys::keyName(keys::kVkControl, kAlt, never), keys::KeyName::none);
  // The flag bits beside Alt's are not looked at.
  EXPECT_EQ(keys::keyName(keys::kVkTab, ~kAlt, never), keys::KeyName::none);
  EXPECT_EQ(keys::keyNameText(keys::KeyName::metaRight), "MetaRight");
  EXPECT_EQ(keys::keyNameText(keys::KeyName::none), "");
}

// Codes beyond the table are looked at like any other unnamed key.
TEST(KeyRules, CodesOutsideTheTablePassOn) {
  // The context gets no lookups, as the verdict for these codes depends neither on the window in
  // front nor on Ctrl.
  KeyRules rules(keys::KeyContext{});
  EXPECT_EQ(rules.decide(0, kDown, 0xFFFFFFFFu, kAlt), Verdict::passOn);
  // The sum is 347, whose low eight bits are 91. A code cut down to one byte would be mistaken for
  // the left Windows key and remembered.
  EXPECT_EQ(rules.decide(0, kDown, 256 + keys::kVkLeftWin, 0), Verdict::passOn);
  EXPECT_EQ(rules.held(0xFFFFFFFFu), KeyRules::Held::none);
  EXPECT_EQ(rules.heldBy(0xFFFFFFFFu), nullptr);
}

}  // namespace
