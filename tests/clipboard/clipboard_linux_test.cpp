/*
 * Hands file lists to the Linux clipboard and reads them back through xclip, a separate process,
 * so the checks see the bytes another program would receive. The fixture skips its tests where no
 * display is available. Two tests call SetFilesOnClipboard directly; the last one reaches the
 * clipboard through the staging calls saveChunk and saveDone, inside a temporary runtime folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "clipboard/clipboard.h"
#include "core/log.h"
#include "display/display_thread_linux.h"
#include "scoped_environment.h"
#include "temp_folder.h"
#include "transfer/staging.h"

namespace {

// What another program gets when it asks the clipboard for `target`.
std::string pasted(const std::string& target) {
  // The single quotes keep the target one shell word. xclip's error text is merged into the
  // output, so it shows up in a failed comparison.
  const std::string command = "xclip -selection clipboard -o -t '" + target + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(xclip not started)";
  std::string output;
  char buffer[4096];
  // Appending by count keeps NUL bytes; a count of 0, at the end or on a read error, ends the
  // loop.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

class ClipboardLinux : public testing::Test {
 protected:
  void SetUp() override {
    if (!display::available()) GTEST_SKIP() << "no display to hold a clipboard";
  }
};

TEST_F(ClipboardLinux, OtherProgramsSeeTheFilesInBothFormats) {
  ASSERT_FALSE(clipboard::SetFilesOnClipboard({"/tmp/a b/Größe #1.txt", "/tmp/Ordner"}).failed());
  const std::string targets = pasted("TARGETS");
  EXPECT_NE(targets.find("x-special/gnome-copied-files\n"), std::string::npos) << targets;
  EXPECT_NE(targets.find("text/uri-list\n"), std::string::npos) << targets;
  EXPECT_EQ(pasted("text/uri-list"),
            "file:///tmp/a%20b/Gr%C3%B6%C3%9Fe%20%231.txt\r\nfile:///tmp/Ordner\r\n");
  EXPECT_EQ(pasted("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b/Gr%C3%B6%C3%9Fe%20%231.txt\nfile:///tmp/Ordner");

  // A later hand-over replaces the earlier one.
  ASSERT_FALSE(clipboard::SetFilesOnClipboard({"/srv/x"}).failed());
  EXPECT_EQ(pasted("text/uri-list"), "file:///srv/x\r\n");
}

TEST_F(ClipboardLinux, RefusedListsLeaveTheClipboardAlone) {
  ASSERT_FALSE(clipboard::SetFilesOnClipboard({"/srv/before"}).failed());
  EXPECT_EQ(clipboard::SetFilesOnClipboard({})->message(), "keine Dateien");
  // The explicit length 4 keeps the NUL and the "c" behind it; built from the bare literal, the
  // string would end at "/b" and be a valid path.
  EXPECT_EQ(clipboard::SetFilesOnClipboard({"/a", std::string("/b\0c", 4)})->message(),
            "invalid argument");
  EXPECT_EQ(pasted("text/uri-list"), "file:///srv/before\r\n");
}

// The program's own staging, from the page's calls to what a file manager pastes.
TEST_F(ClipboardLinux, AFinishedTransferPastesAsItsFiles) {
  // The staging root follows XDG_RUNTIME_DIR; the variable is given back afterwards.
  testsupport::TempFolder temp("clipboard-linux");
  const std::filesystem::path runtime = temp.path();
  testsupport::ScopedEnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", temp.utf8());
  const std::string id = "t" + std::to_string(std::random_device{}());
  ASSERT_FALSE(transfer::saveChunk(id, "Bericht 1.txt", "QUJD", false).failed());
  ASSERT_FALSE(transfer::saveChunk(id, "Anhänge", "", true).failed());
  const core::Result<std::int64_t> done = transfer::saveDone(id).toResult();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, 2);

  std::filesystem::path folder;
  // The runtime folder is fresh, so the single transfer's folder is the entry expected here; with
  // several, the last one visited would be taken.
  for (const auto& entry : std::filesystem::directory_iterator(runtime / "VeskRemoteTechniker")) {
    folder = entry.path();
  }
  // "Anhänge" is expected first although it was saved second, so the pasted order is not the order
  // of the saveChunk calls.
  EXPECT_EQ(pasted("x-special/gnome-copied-files"), "copy\nfile://" + folder.string() +
                                                        "/Anh%C3%A4nge\nfile://" + folder.string() +
                                                        "/Bericht%201.txt");
}

}  // namespace
