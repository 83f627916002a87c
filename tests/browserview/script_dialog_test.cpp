/*
 * Checks how a page's request for a script dialog becomes what the user sees: a title built from
 * the origin, cleaned and shortened text, an optional input field and the button labels. The tests
 * call plain functions with literal input and compare the returned values, so they open no dialog
 * and share no state. The mapping from WebView2's integers to the dialog kinds and the log line
 * for a suppressed dialog are checked as exact values too.
 */
#include "browserview/script_dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using browserview::ScriptDialogContent;
using browserview::ScriptDialogKind;

TEST(ScriptDialog, EachKindHasItsButtonsFieldAndTextAndTheTitleNamesTheOrigin) {
  const struct {
    ScriptDialogKind kind;
    // Always given with its port. The title drops the port only when it is the scheme's own
    // default, so https with 443 loses it while https with 8443 keeps it.
    const char* origin;
    const char* message;
    // Reaches the field only for a prompt: the first alert row passes "x" and still expects an
    // empty field.
    const char* defaultText;
    // In order: title, text, asksText, field, acceptLabel, cancelLabel. An alert has nothing to
    // cancel, so its last value is nullopt rather than an empty label.
    ScriptDialogContent expected;
  } cases[] = {
      {ScriptDialogKind::alert,
       "https://server.test:443",
       "Gespeichert.",
       "x",
       {"Nachricht von https://server.test", "Gespeichert.", false, "", "OK", std::nullopt}},
      {ScriptDialogKind::confirm,
       "https://server.test:8443",
       "Beenden?",
       "",
       {"Nachricht von https://server.test:8443", "Beenden?", false, "", "OK", "Abbrechen"}},
      {ScriptDialogKind::prompt,
       "http://server.test:80",
       "Name?",
       "Vorgabe",
       {"Nachricht von http://server.test", "Name?", true, "Vorgabe", "OK", "Abbrechen"}},
      // The page's own words are not shown for leaving: they could deceive.
      {ScriptDialogKind::beforeUnload,
       "https://server.test:443",
       "Bleiben Sie!",
       "",
       {"Nachricht von https://server.test", browserview::kLeavePageQuestion, false, "",
        "Verlassen", "Abbrechen"}},
      // A default port of the other scheme stays.
      {ScriptDialogKind::alert,
       "http://server.test:443",
       "",
       "",
       {"Nachricht von http://server.test:443", "", false, "", "OK", std::nullopt}},
  };
  for (const auto& c : cases) {
    const ScriptDialogContent content =
        browserview::scriptDialogContent(c.kind, c.origin, c.message, c.defaultText);
    EXPECT_EQ(content.title, c.expected.title) << c.origin;
    EXPECT_EQ(content.text, c.expected.text) << c.message;
    EXPECT_EQ(content.asksText, c.expected.asksText) << c.message;
    EXPECT_EQ(content.field, c.expected.field) << c.message;
    EXPECT_EQ(content.acceptLabel, c.expected.acceptLabel) << c.message;
    EXPECT_EQ(content.cancelLabel, c.expected.cancelLabel) << c.message;
  }
}

TEST(ScriptDialog, APagesTextLosesControlCharactersAndIsCutAtACharacter) {
  // Line feed and tab survive, while carriage return, escape and DEL go. Only the escape byte
  // itself is removed, so the "[31m" after it stays as ordinary text. The default text needs its
  // explicit length of 3, or the string would end at the NUL.
  const ScriptDialogContent clean =
      browserview::scriptDialogContent(ScriptDialogKind::prompt, "https://server.test:443",
                                       "Zeile 1\nZeile\t2\r\x1b[31m\x7f", std::string("a\0b", 3));
  EXPECT_EQ(clean.text, "Zeile 1\nZeile\t2[31m");
  EXPECT_EQ(clean.field, "ab");
  // "ä" is two bytes: a cut between them would leave half a character.
  std::string umlauts = "a";
  while (umlauts.size() < browserview::kMaxScriptDialogText + 10) umlauts += "ä";
  const ScriptDialogContent cut = browserview::scriptDialogContent(
      ScriptDialogKind::alert, "https://server.test:443", umlauts, "");
  // The string is one byte plus two-byte pairs, so characters end only at odd sizes. With an even
  // limit the cut falls inside an "ä" and must back up one byte.
  EXPECT_EQ(cut.text.size(), browserview::kMaxScriptDialogText - 1);
  // The second byte of "ä" in UTF-8 (C3 A4), which shows that the last character is whole.
  EXPECT_EQ(cut.text.back(), '\xa4');
  EXPECT_EQ(cut.text, umlauts.substr(0, browserview::kMaxScriptDialogText - 1));
}

TEST(ScriptDialog, KindsAreWebView2sNumbersAndTheLogLineHidesTheQuery) {
  EXPECT_EQ(browserview::scriptDialogKindOfWebView2(0), ScriptDialogKind::alert);
  EXPECT_EQ(browserview::scriptDialogKindOfWebView2(1), ScriptDialogKind::confirm);
  EXPECT_EQ(browserview::scriptDialogKindOfWebView2(2), ScriptDialogKind::prompt);
  EXPECT_EQ(browserview::scriptDialogKindOfWebView2(3), ScriptDialogKind::beforeUnload);
  // Numbers just outside 0 to 3, on either side, give no kind instead of a default one.
  EXPECT_EQ(browserview::scriptDialogKindOfWebView2(4), std::nullopt);
  EXPECT_EQ(browserview::scriptDialogKindOfWebView2(-1), std::nullopt);
  // The fragment "#x" goes along with the query; scheme, host and path stay.
  EXPECT_EQ(browserview::scriptDialogRefusedLogLine("https://fremd.test/rahmen?token=geheim#x"),
            "Dialog unterdrückt: \"https://fremd.test/rahmen\"");
}

}  // namespace
