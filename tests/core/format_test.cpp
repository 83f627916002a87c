/*
 * Checks the printf-like verbs of core::format against finished messages, including an Error
 * passed to %v, zero-padded hex and quoted text.
 */
#include "core/format.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, VerbsTheProgramUses) {
  EXPECT_EQ(core::format("Update %s -> %s", "1.0", std::string("1.1")), "Update 1.0 -> 1.1");
  EXPECT_EQ(core::format("Tastatur-Hook nicht möglich: %v", core::Error("kaputt")),
            "Tastatur-Hook nicht möglich: kaputt");
  EXPECT_EQ(core::format("Result: %08x", 0x80070002u), "Result: 80070002");
  EXPECT_EQ(core::format("Result: %08x", 0x2au), "Result: 0000002a");
  EXPECT_EQ(core::format("ungültiger Dateiname %q", "a\"b\n"), R"(ungültiger Dateiname "a\"b\n")");
  EXPECT_EQ(core::format("%d%% of %d", 50, -3), "50% of -3");
  // A missing argument leaves a visible marker in the text instead of failing the call.
  EXPECT_EQ(core::format("%s and %s", "one"), "one and %!s(MISSING)");
}

}  // namespace
