// The file clipboard against the system's clipboard, and its failure paths against stand-in
// functions. Started with --hold-clipboard it is instead the other program that holds the
// clipboard for one of the tests.
#include "clipboard/clipboard_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"
#include "clipboard/payload.h"
#include "scoped_environment.h"
#include "temp_folder.h"
#include "transfer/staging.h"

namespace {

constexpr UINT kFileDrop = 15;

// Appends one char at a time, so zero bytes stay in the string; a C string literal would end at
// the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The system's clipboard as another program sees it.
class SystemClipboard {
 public:
  // A message-only window is never shown but can own the clipboard. EmptyClipboard makes the
  // window given to OpenClipboard the owner, and with a null window the SetClipboardData in
  // setText would fail.
  SystemClipboard() {
    window_ = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr);
  }
  ~SystemClipboard() { DestroyWindow(window_); }

  // Only one window can have the clipboard open at a time, so this retries 50 times with 20 ms
  // between, about a second in all. After true the caller must call CloseClipboard.
  bool open() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (OpenClipboard(window_)) return true;
      Sleep(20);
    }
    return false;
  }

  void setText(const std::wstring& text) {
    // A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_TRUE(open());
    EmptyClipboard();
    // The terminating zero is counted too: "vorher" takes (6 + 1) * 2 = 14 bytes.
    const SIZE_T size = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    memcpy(GlobalLock(block), text.c_str(), size);
    GlobalUnlock(block);
    // Once this succeeds the block belongs to the system, so it is not freed here.
    EXPECT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
    CloseClipboard();
  }

  // The bytes of a format, or "(none)".
  std::string read(UINT format) {
    if (!open()) return "(not opened)";
    std::string content = "(none)";
    if (HANDLE data = GetClipboardData(format)) {
      const SIZE_T size = GlobalSize(data);
      const char* memory = static_cast<const char*>(GlobalLock(data));
      // The content is copied while the clipboard is still open: the handle stays the clipboard's,
      // must not be freed here and may not be used after CloseClipboard.
      content.assign(memory, size);
      GlobalUnlock(data);
    }
    CloseClipboard();
    return content;
  }

  std::wstring text() {
    const std::string raw = read(CF_UNICODETEXT);
    if (raw == "(none)") return L"(none)";
    std::wstring text(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
    // The block holds the terminating zero as well, so the text is cut at the first one.
    return text.substr(0, text.find(L'\0'));
  }

  std::vector<UINT> formats() {
    std::vector<UINT> found;
    if (!open()) return found;
    // Each call takes the previous format and returns the next; 0 both starts the walk and ends
    // it. The clipboard has to stay open throughout.
    for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) found.push_back(f);
    CloseClipboard();
    return found;
  }

 private:
  HWND window_;
};

// Builds the expected block: 20 header bytes, each path as UTF-16 with the low byte first and a
// two-byte zero after it, then one more two-byte zero to end the list. The unit 0xD83D becomes 3D
// D8.
std::string fileDropOf(std::initializer_list<std::u16string> paths) {
  std::string block = bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  for (const std::u16string& path : paths) {
    for (char16_t unit : path) block += bytes({unit & 0xFF, unit >> 8});
    block += bytes({0, 0});
  }
  return block + bytes({0, 0});
}

TEST(ClipboardWin, PutsTheFileListAndTheDropEffectInPlaceOfWhatWasThere) {
  SystemClipboard system;
  system.setText(L"vorher");
  // Registering the same name again yields the same number, so this is the format number the code
  // under test gets as well.
  const UINT dropEffect = RegisterClipboardFormatW(L"Preferred DropEffect");
  // The second path lies outside the Basic Multilingual Plane in part: a surrogate pair.
  ASSERT_FALSE(clipboard::SetFilesOnClipboard(
                   {"C:\\a.txt", "C:\\Temp\\Ordner \xF0\x9F\x98\x80", "C:\\a.txt"})
                   .failed());

  const std::string fileDrop = system.read(kFileDrop);
  // The start is spelled out by hand, independent of fileDropOf: 20 header bytes, 16 for the eight
  // characters of the first path, 2 for its zero and 2 for the "C" of the next path make 40.
  EXPECT_EQ(
      fileDrop.substr(0, 40),
      bytes({0x14, 0, 0,   0, 0,    0, 0,   0, 0,   0, 0,   0, 0,   0, 0,   0, 1, 0, 0,   0,  //
             'C',  0, ':', 0, '\\', 0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0, 0, 0, 'C', 0}));
  // The path given twice is expected twice, in the order given.
  EXPECT_EQ(fileDrop, fileDropOf({u"C:\\a.txt", u"C:\\Temp\\Ordner \xD83D\xDE00", u"C:\\a.txt"}));
  EXPECT_EQ(system.read(dropEffect), bytes({1, 0, 0, 0}));
  EXPECT_EQ(system.text(), L"(none)");
  // The enumeration order does not matter here, so both lists are sorted; comparing them whole
  // also catches a format too many.
  std::vector<UINT> formats = system.formats();
  std::sort(formats.begin(), formats.end());
  std::vector<UINT> expected = {kFileDrop, dropEffect};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(formats, expected);
}

TEST(ClipboardWin, RefusedListsLeaveTheClipboardAlone) {
  SystemClipboard system;
  system.setText(L"bleibt");
  EXPECT_EQ(clipboard::SetFilesOnClipboard({})->message(), "keine Dateien");
  // The explicit length of 6 keeps the zero and the "c" behind it; without it the string would end
  // at the zero and be an ordinary path.
  EXPECT_EQ(clipboard::SetFilesOnClipboard({"C:\\a", std::string("C:\\b\0c", 6)})->message(),
            "invalid argument");
  EXPECT_EQ(system.text(), L"bleibt");
}

// Another program that holds the clipboard until it is told to let go.
class ClipboardHolder {
 public:
  ClipboardHolder() {
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    // Manual-reset events stay set, so a signal given before the other side waits is not lost. The
    // process id in the names keeps test runs side by side apart.
    held_ = CreateEventW(nullptr, TRUE, FALSE, (L"Local\\vesk-clipboard-held-" + suffix).c_str());
    release_ =
        CreateEventW(nullptr, TRUE, FALSE, (L"Local\\vesk-clipboard-release-" + suffix).c_str());
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" --hold-clipboard " + suffix;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
    // constant.
    started_ = CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process_);
    if (started_) CloseHandle(process_.hThread);
  }
  ~ClipboardHolder() {
    letGo();
    if (started_) CloseHandle(process_.hProcess);
    CloseHandle(held_);
    CloseHandle(release_);
  }
  // False when the program did not start or gave no signal within 20 seconds, which includes the
  // case that it could not open the clipboard.
  bool holding() { return started_ && WaitForSingleObject(held_, 20000) == WAIT_OBJECT_0; }
  // Waits for the process to end, so the clipboard is free again on return. A second call, as from
  // the destructor, does no harm: the event is already set and the wait on an ended process
  // returns at once.
  void letGo() {
    SetEvent(release_);
    if (started_) WaitForSingleObject(process_.hProcess, 20000);
  }

 private:
  HANDLE held_;
  HANDLE release_;
  PROCESS_INFORMATION process_{};
  BOOL started_ = FALSE;
};

int holdClipboard(const std::string& suffix) {
  // Widening char by char is enough, as the suffix is a process id in decimal digits.
  const std::wstring wide(suffix.begin(), suffix.end());
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, (L"Local\\vesk-clipboard-held-" + wide).c_str());
  HANDLE release =
      CreateEventW(nullptr, TRUE, FALSE, (L"Local\\vesk-clipboard-release-" + wide).c_str());
  if (!OpenClipboard(nullptr)) return 1;
  // Signalled only after the clipboard is open; otherwise the test could go ahead while it is
  // still free.
  SetEvent(held);
  // The limit lets this process end by itself even if the test dies without releasing it.
  WaitForSingleObject(release, 30000);
  CloseClipboard();
  return 0;
}

TEST(ClipboardWin, AClipboardHeldByAnotherProgramIsBusyAndKeepsItsContent) {
  SystemClipboard system;
  system.setText(L"vorher");
  ClipboardHolder holder;
  ASSERT_TRUE(holder.holding());
  const core::MaybeError result = clipboard::SetFilesOnClipboard({"C:\\a.txt"});
  // Let go before the checks, because reading the content back needs the clipboard.
  holder.letGo();
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result->message(), "Zwischenablage ist belegt");
  EXPECT_EQ(system.text(), L"vorher");
  EXPECT_EQ(system.read(kFileDrop), "(none)");
}

TEST(ClipboardWin, WorkHandedToAClosedThreadDoesNotRun) {
  std::shared_ptr<clipboard::ClipboardThread> thread =
      clipboard::newClipboardThread(clipboard::systemClipboardApi());
  EXPECT_NE(thread->hwnd(), 0u);
  thread->close();
  bool ran = false;
  const core::MaybeError result = thread->doWork([&]() -> core::MaybeError {
    ran = true;
    return std::nullopt;
  });
  EXPECT_EQ(result.failed() ? result->message() : "ok", "geschlossen");
  EXPECT_FALSE(ran);
}

// The program's own staging, from the page's calls to the file list on the clipboard.
TEST(ClipboardWin, AFinishedTransferIsOnTheClipboardAsItsFiles) {
  // The staging root follows the user's temporary folder, which Windows takes from TMP.
  testsupport::TempFolder folder("clipboard-win");
  testsupport::ScopedEnvironmentVariable temporary("TMP", folder.utf8());
  const std::wstring tmp = folder.path().wstring();
  const std::string id = "t" + std::to_string(GetCurrentProcessId());
  // The file lies in a subfolder, yet the clipboard is to list only the folder "a", next to the
  // other top-level names.
  ASSERT_FALSE(transfer::saveChunk(id, "a/inner.txt", "QUJD", false).failed());
  ASSERT_FALSE(transfer::saveChunk(id, "\xF0\x9F\x98\x80.txt", "", false).failed());
  ASSERT_FALSE(transfer::saveChunk(id, "B", "", true).failed());
  const core::Result<std::int64_t> done = transfer::saveDone(id).toResult();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, 3);

  WIN32_FIND_DATAW found;
  const std::wstring root = tmp + L"\\VeskRemoteTechniker";
  // The test knows only the end of the staging folder's name, the transfer id, so it searches for
  // the rest.
  HANDLE search =
      FindFirstFileW((root + L"\\*-" + std::wstring(id.begin(), id.end())).c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  const std::u16string staged =
      std::u16string(root.begin(), root.end()) + u"\\" +
      std::u16string(found.cFileName, found.cFileName + wcslen(found.cFileName));
  SystemClipboard system;
  // In byte order of the names: "B", "a", then the one outside the Basic Multilingual Plane.
  EXPECT_EQ(system.read(kFileDrop),
            fileDropOf({staged + u"\\B", staged + u"\\a", staged + u"\\\xD83D\xDE00.txt"}));
}

// Stand-in functions that fail where a case says and record what happened to every block.
struct Fake {
  int failAllocAt = 0;  // 1-based call that fails; 0: none
  int failLockAt = 0;
  int openSucceedsAt = 1;  // 0: never
  bool failSetFiles = false;
  bool failRegister = false;
  bool failSetEffect = false;

  int allocCalls = 0, lockCalls = 0, openCalls = 0, closeCalls = 0, emptyCalls = 0;
  HWND openedWith = nullptr;
  std::vector<HGLOBAL> allocated = {}, freed = {}, accepted = {};
  std::vector<unsigned> sleeps = {};
};
Fake* fake = nullptr;

HWND WINAPI fakeCreateWindow(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                             HINSTANCE, LPVOID) {
  return nullptr;
}
BOOL WINAPI fakeDestroyWindow(HWND) { return TRUE; }
BOOL WINAPI fakeOpen(HWND window) {
  fake->openedWith = window;
  // Exactly one attempt succeeds: with 3 the first two fail, and with 0 none matches, since the
  // count is already 1 at the first comparison.
  return ++fake->openCalls == fake->openSucceedsAt;
}
BOOL WINAPI fakeEmpty() { return ++fake->emptyCalls, TRUE; }
HANDLE WINAPI fakeSetData(UINT format, HANDLE block) {
  const bool fail = format == kFileDrop ? fake->failSetFiles : fake->failSetEffect;
  if (fail) return nullptr;
  fake->accepted.push_back(block);
  return block;
}
UINT WINAPI fakeRegister(LPCWSTR name) {
  // Any other name fails as well, so a misspelt one would show as a missing accepted block.
  return fake->failRegister || std::wstring(name) != L"Preferred DropEffect" ? 0 : 0xC123;
}
BOOL WINAPI fakeClose() { return ++fake->closeCalls, TRUE; }
HGLOBAL WINAPI fakeAlloc(UINT flags, SIZE_T size) {
  // A failed call is counted but adds no block to the record, so there is nothing to settle for
  // it.
  if (++fake->allocCalls == fake->failAllocAt) return nullptr;
  // Real memory, because the work writes its payload into the locked block.
  HGLOBAL block = GlobalAlloc(flags, size);
  fake->allocated.push_back(block);
  return block;
}
LPVOID WINAPI fakeLock(HGLOBAL block) {
  return ++fake->lockCalls == fake->failLockAt ? nullptr : GlobalLock(block);
}
BOOL WINAPI fakeUnlock(HGLOBAL block) { return GlobalUnlock(block); }
HGLOBAL WINAPI fakeFree(HGLOBAL block) {
  fake->freed.push_back(block);
  return GlobalFree(block);
}
void fakeSleep(unsigned milliseconds) { fake->sleeps.push_back(milliseconds); }

// Filled by position, so the order must follow the members of ClipboardApi.
const clipboard::ClipboardApi kFakeApi = {
    fakeCreateWindow, fakeDestroyWindow, fakeOpen, fakeEmpty,  fakeSetData, fakeRegister,
    fakeClose,        fakeAlloc,         fakeLock, fakeUnlock, fakeFree,    fakeSleep,
};

TEST(ClipboardWin, EveryBlockIsFreedUnlessTheClipboardTookIt) {
  struct Case {
    const char* what;
    Fake setup;
    std::string error;
    int freedBlocks;  // freed by the work itself
    int acceptedBlocks;
    int opens, closes;
  };
  // The rows also fix the order of the work: both blocks are allocated and filled before the first
  // open, so a failed second lock frees 2 blocks with 0 opens. The drop effect is optional: when
  // it is refused, its block is freed and the result is still "ok".
  const Case cases[] = {
      {"all well", {}, "ok", 0, 2, 1, 1},
      {"first allocation fails", {.failAllocAt = 1}, "GlobalAlloc fehlgeschlagen", 0, 0, 0, 0},
      {"second allocation fails", {.failAllocAt = 2}, "GlobalAlloc fehlgeschlagen", 1, 0, 0, 0},
      {"first lock fails", {.failLockAt = 1}, "GlobalLock fehlgeschlagen", 1, 0, 0, 0},
      {"second lock fails", {.failLockAt = 2}, "GlobalLock fehlgeschlagen", 2, 0, 0, 0},
      {"clipboard busy", {.openSucceedsAt = 0}, "Zwischenablage ist belegt", 2, 0, 10, 0},
      {"clipboard free at the third try", {.openSucceedsAt = 3}, "ok", 0, 2, 3, 1},
      {"file list refused",
       {.failSetFiles = true},
       "SetClipboardData (Dateien) fehlgeschlagen",
       2,
       0,
       1,
       1},
      {"format not registered", {.failRegister = true}, "ok", 1, 1, 1, 1},
      {"drop effect refused", {.failSetEffect = true}, "ok", 1, 1, 1, 1},
  };
  // Only compared with what fakeOpen received, never used as a real window.
  const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x4711));
  for (const Case& c : cases) {
    Fake state = c.setup;
    fake = &state;
    const core::MaybeError result = clipboard::clipboardWork(
        kFakeApi, window, *clipboard::fileDropPayload({"C:\\a"}), clipboard::dropEffectPayload());
    fake = nullptr;
    EXPECT_EQ(result.failed() ? result->message() : "ok", c.error) << c.what;
    EXPECT_EQ(static_cast<int>(state.freed.size()), c.freedBlocks) << c.what;
    EXPECT_EQ(static_cast<int>(state.accepted.size()), c.acceptedBlocks) << c.what;
    // Each block either went to the clipboard or was freed, exactly once.
    std::vector<HGLOBAL> settled = state.freed;
    settled.insert(settled.end(), state.accepted.begin(), state.accepted.end());
    std::sort(settled.begin(), settled.end());
    std::vector<HGLOBAL> allocated = state.allocated;
    std::sort(allocated.begin(), allocated.end());
    // Compared as sorted lists, so a leaked block, a block freed twice and one freed after being
    // accepted all show.
    EXPECT_EQ(settled, allocated) << c.what;
    EXPECT_EQ(state.openCalls, c.opens) << c.what;
    EXPECT_EQ(state.closeCalls, c.closes) << c.what;
    EXPECT_EQ(state.emptyCalls, c.closes) << c.what;
    if (c.opens > 0) {
      EXPECT_EQ(state.openedWith, window) << c.what;
    }
    // A pause of 20 ms after each failed attempt, the last one included.
    const int failedOpens = c.opens - c.closes;
    EXPECT_EQ(state.sleeps, std::vector<unsigned>(static_cast<std::size_t>(failedOpens), 20u))
        << c.what;
    // No real clipboard took these blocks, so the test frees them itself.
    for (HGLOBAL block : state.accepted) GlobalFree(block);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Decided before GoogleTest starts, so the holding process runs no tests; the result becomes its
  // exit code.
  if (argc == 3 && std::string(argv[1]) == "--hold-clipboard") return holdClipboard(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
