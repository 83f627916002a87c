/*
 * Checks how a GDK key event, given as press or release, keyval and modifier mask, becomes the
 * Windows-style message, key code and flags that the key rules decide on. A table pairs inputs
 * with full expected results, and one loop maps each row and compares it field by field. No row
 * builds on an earlier one.
 */
#include "keys/capture_linux.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "keys/key_rules.h"

namespace {

struct Mapping {
  bool pressed;
  unsigned keyval;
  unsigned modifiers;
  // In the rows its fields come in the order wParam, vkCode, flags, controlDown, modifiers.
  keys::MappedKey expected;
};

TEST(CaptureLinux, GdkKeysMapOntoTheHookModel) {
  constexpr unsigned kAlt = GDK_ALT_MASK, kCtrl = GDK_CONTROL_MASK, kShift = GDK_SHIFT_MASK;
  // Modifiers: the state before the event, with the event's own modifier key pressed or released.
  const keys::Modifiers none{}, alt{true}, altShift{true, false, true}, ctrl{false, true},
      altCtrl{true, true}, meta{false, false, false, true};
  const Mapping cases[] = {
      {true, GDK_KEY_Tab, kAlt, {keys::kSysKeyDown, keys::kVkTab, keys::kAltDownFlag, false, alt}},
      {false, GDK_KEY_Tab, 0, {keys::kKeyUp, keys::kVkTab, 0, false, none}},
      // Alt+Shift+Tab arrives as ISO_Left_Tab and counts as Alt+Tab.
      {true,
       GDK_KEY_ISO_Left_Tab,
       kAlt | kShift,
       {keys::kSysKeyDown, keys::kVkTab, keys::kAltDownFlag, false, altShift}},
      {true, GDK_KEY_Escape, kCtrl, {keys::kKeyDown, keys::kVkEscape, 0, true, ctrl}},
      {false,
       GDK_KEY_Escape,
       kAlt | kCtrl,
       {keys::kSysKeyUp, keys::kVkEscape, keys::kAltDownFlag, true, altCtrl}},
      {true, GDK_KEY_Super_L, 0, {keys::kKeyDown, keys::kVkLeftWin, 0, false, meta}},
      {false, GDK_KEY_Super_R, GDK_SUPER_MASK, {keys::kKeyUp, keys::kVkRightWin, 0, false, none}},
      {true, GDK_KEY_Super_R, GDK_SUPER_MASK, {keys::kKeyDown, keys::kVkRightWin, 0, false, meta}},
      // Every other key is one the rules never name.
      {true, GDK_KEY_a, kAlt | kCtrl, {keys::kSysKeyDown, 0, keys::kAltDownFlag, true, altCtrl}},
      {true, GDK_KEY_Alt_L, 0, {keys::kKeyDown, 0, 0, false, alt}},
      {false, GDK_KEY_Alt_R, kAlt, {keys::kSysKeyUp, 0, keys::kAltDownFlag, false, none}},
      {true, GDK_KEY_Control_R, kShift, {keys::kKeyDown, 0, 0, false, {false, true, true}}},
      {false, GDK_KEY_Shift_L, kShift | kCtrl, {keys::kKeyUp, 0, 0, true, ctrl}},
  };
  for (const Mapping& c : cases) {
    // Rows carry no name, so keyval and direction together identify the failing one.
    SCOPED_TRACE(testing::Message() << "keyval " << c.keyval << " pressed " << c.pressed);
    const keys::MappedKey got = keys::mapGdkKey(c.pressed, c.keyval, c.modifiers);
    // The message follows the mask before the event: Alt_L pressed with mask 0 expects kKeyDown
    // and no Alt flag, though modifiers already holds alt.
    EXPECT_EQ(got.wParam, c.expected.wParam);
    EXPECT_EQ(got.vkCode, c.expected.vkCode);
    EXPECT_EQ(got.flags, c.expected.flags);
    // Also taken from the earlier mask: Control_R pressed with only Shift held expects false here
    // but ctrl set in modifiers.
    EXPECT_EQ(got.controlDown, c.expected.controlDown);
    EXPECT_EQ(got.modifiers, c.expected.modifiers);
  }
}

}  // namespace
