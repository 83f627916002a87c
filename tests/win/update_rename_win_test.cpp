// The swap's renames against files that another program holds open without sharing, as a virus
// scanner does with a fresh file for a moment: released within the retries, the rename goes
// through; held longer, it fails and leaves both files as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/win32_win.h"
#include "temp_folder.h"
#include "update/retry.h"
#include "update/self_update.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::wstring wide(const std::string& path) { return core::win::toWide(path).value(); }

// The delete's result is ignored because the file may not exist yet. The stream is a temporary, so
// the content is flushed and the file closed before this returns, leaving a Holder free to open it
// unshared.
void writeFile(const std::string& path, const std::string& content) {
  DeleteFileW(wide(path).c_str());
  std::ofstream(std::filesystem::path(wide(path)), std::ios::binary) << content;
}

// Any failed open gives "<missing>", not just an absent file, so call this only once no Holder has
// the path open.
std::string readFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(wide(path)), std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens the file without any sharing, as a scanner does, and closes it after `hold`.
class Holder {
 public:
  // Share mode 0 makes other opens of the file fail, including the one a rename needs. The open
  // happens here on the caller's thread, so the file is already held when the constructor returns.
  Holder(const std::string& path, milliseconds hold)
      : handle_(CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
    // The thread reads handle_ through this, so a Holder must stay where it was built until the
    // join.
    thread_ = std::thread([this, hold] {
      std::this_thread::sleep_for(hold);
      CloseHandle(handle_);
    });
  }
  // Waits out the rest of the hold, even if the rename gave up earlier, so the file can be read
  // again after the Holder's scope.
  ~Holder() { thread_.join(); }

 private:
  HANDLE handle_;
  std::thread thread_;
};

milliseconds retriesInAll() {
  milliseconds total{0};
  for (const milliseconds pause : update::renamePauses()) total += pause;
  return total;
}

const milliseconds kShort{300};  // within the first pauses
// Longer than a second of retries, as a scanner on a busy machine holds a file: the back-off
// waits it out.
const milliseconds kSeconds{2500};
const milliseconds kLong = retriesInAll() + milliseconds(700);

struct Row {
  const char* name;
  bool holdTarget;  // else the source is held
  milliseconds hold;
  bool renamed;
};
const Row kRows[] = {
    {"source released after seconds", false, kSeconds, true},
    {"source held too long", false, kLong, false},
    {"replaced file released in time", true, kShort, true},
    {"replaced file held too long", true, kLong, false},
};
// The final rename: fewer rows, the same rules.
const Row kMoveRows[] = {
    {"source released after seconds", false, kSeconds, true},
    {"replaced file held too long", true, kLong, false},
};

TEST(UpdateRename, RenameReplacingWaitsForAFileHeldOpenForAMoment) {
  const testsupport::TempFolder scratch("update-rename");
  const std::string folder = scratch.utf8();
  const std::string program = folder + "\\vesktech.exe";
  const std::string old = program + ".old";
  const std::unique_ptr<update::UpdateSystem> system = update::newPlatformSystem();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    writeFile(program, "running");
    writeFile(old, "previous");
    const auto start = Clock::now();
    core::MaybeError error;
    {
      Holder holder(row.holdTarget ? old : program, row.hold);
      error = system->renameReplacing(program, old);
    }
    EXPECT_EQ(!error.failed(), row.renamed) << (error.failed() ? error->message() : "");
    if (row.renamed) {
      // It waited for the holder rather than succeeding by chance.
      EXPECT_GE(Clock::now() - start, row.hold - milliseconds(50));
      EXPECT_EQ(readFile(program), "<missing>");
      EXPECT_EQ(readFile(old), "running");
    } else {
      EXPECT_EQ(readFile(program), "running");
      EXPECT_EQ(readFile(old), "previous");
    }
  }
}

TEST(UpdateRename, TheNewVersionTakesThePlaceOfAFileHeldOpenForAMoment) {
  const testsupport::TempFolder scratch("update-rename");
  const std::string folder = scratch.utf8();
  const std::string program = folder + "\\vesktech.exe";
  const std::string fresh = program + ".new";
  const std::unique_ptr<update::UpdateSystem> system = update::newPlatformSystem();
  for (const Row& row : kMoveRows) {
    SCOPED_TRACE(row.name);
    DeleteFileW(wide(program).c_str());
    if (row.holdTarget) writeFile(program, "leftover");
    core::Result<std::unique_ptr<update::OutputFile>> file = system->createFile(fresh);
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_FALSE((*file)->write("new version").failed());
    ASSERT_FALSE((*file)->flush().failed());
    (*file)->close();
    core::MaybeError error;
    {
      Holder holder(row.holdTarget ? program : fresh, row.hold);
      error = (*file)->moveTo(program);
    }
    EXPECT_EQ(!error.failed(), row.renamed) << (error.failed() ? error->message() : "");
    EXPECT_EQ(readFile(program),
              row.renamed ? "new version" : (row.holdTarget ? "leftover" : "<missing>"));
    EXPECT_EQ(readFile(fresh), row.renamed ? "<missing>" : "new version");
  }
}

}  // namespace
