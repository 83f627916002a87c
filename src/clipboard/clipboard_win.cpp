#include "clipboard/clipboard_win.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "clipboard/clipboard.h"
#include "clipboard/payload.h"

namespace clipboard {
namespace {

constexpr UINT kFileDropFormat = 15;   // CF_HDROP
constexpr UINT kMovableZeroed = 0x42;  // GMEM_MOVEABLE | GMEM_ZEROINIT
// A pause follows each failed attempt, so a clipboard that stays busy costs about 10 * 20 = 200 ms
// before the error.
constexpr int kOpenAttempts = 10;
constexpr unsigned kOpenPauseMilliseconds = 20;

// Carries the table along so that a block is freed through the same set of functions that
// allocated it.
struct GlobalFreeCall {
  const ClipboardApi* api;
  void operator()(HGLOBAL handle) const { api->globalFree(handle); }
};
// A global block that the program owns until the clipboard accepts it.
using GlobalBlock = core::win::Owned<GlobalFreeCall, HGLOBAL>;

// Offers the block to the clipboard; it belongs to the system once it is accepted.
bool handTo(const ClipboardApi& api, GlobalBlock& block, UINT format) {
  // When the clipboard refuses, the block keeps its handle and frees it later. After acceptance it
  // must let go, or memory now owned by the system would be freed.
  if (api.setClipboardData(format, block.get()) == nullptr) return false;
  block.release();
  return true;
}

// Closes the clipboard on every way out of the work once it is open.
class OpenClipboardGuard {
 public:
  explicit OpenClipboardGuard(const ClipboardApi& api) : api_(api) {}
  OpenClipboardGuard(const OpenClipboardGuard&) = delete;
  OpenClipboardGuard& operator=(const OpenClipboardGuard&) = delete;
  ~OpenClipboardGuard() { api_.closeClipboard(); }

 private:
  const ClipboardApi& api_;
};

void sleepFor(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

const ClipboardApi& systemClipboardApi() {
  static const ClipboardApi api{.createWindowExW = &::CreateWindowExW,
                                .destroyWindow = &::DestroyWindow,
                                .openClipboard = &::OpenClipboard,
                                .emptyClipboard = &::EmptyClipboard,
                                .setClipboardData = &::SetClipboardData,
                                .registerClipboardFormatW = &::RegisterClipboardFormatW,
                                .closeClipboard = &::CloseClipboard,
                                .globalAlloc = &::GlobalAlloc,
                                .globalLock = &::GlobalLock,
                                .globalUnlock = &::GlobalUnlock,
                                .globalFree = &::GlobalFree,
                                .sleepMilliseconds = &sleepFor};
  return api;
}

std::shared_ptr<ClipboardThread> newClipboardThread(const ClipboardApi& api) {
  // The lambdas copy this pointer, not the table. The second one runs as the thread ends, which
  // can be after the caller has returned.
  const ClipboardApi* functions = &api;
  return ClipboardThread::start(
      [functions] {
        // A message-only window of the system's static-control class: it only owns the data.
        const HWND window = functions->createWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0,
                                                       HWND_MESSAGE, nullptr, nullptr, nullptr);
        // A failed creation becomes 0, which the thread takes as having no window, so it skips the
        // destroy call.
        return reinterpret_cast<std::uintptr_t>(window);
      },
      [functions](std::uintptr_t window) {
        functions->destroyWindow(reinterpret_cast<HWND>(window));
      });
}

// On success the caller owns the handle and has to free it or hand it on; on failure nothing is
// left allocated.
core::Result<HGLOBAL> globalBytes(const ClipboardApi& api, std::string_view bytes) {
  const HGLOBAL handle = api.globalAlloc(kMovableZeroed, bytes.size());
  if (handle == nullptr) return core::Error("GlobalAlloc fehlgeschlagen");
  void* memory = api.globalLock(handle);
  if (memory == nullptr) {
    // No owner object holds the handle yet, so it is freed by hand.
    api.globalFree(handle);
    return core::Error("GlobalLock fehlgeschlagen");
  }
  if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
  // The lock is needed only for the copy; the block goes to the clipboard unlocked.
  api.globalUnlock(handle);
  return handle;
}

core::MaybeError openClipboard(const ClipboardApi& api, HWND window) {
  // Only one window can have the clipboard open at a time, and other programs usually hold it
  // briefly, so a refusal is worth retrying.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (api.openClipboard(window)) return std::nullopt;
    api.sleepMilliseconds(kOpenPauseMilliseconds);
  }
  return core::Error("Zwischenablage ist belegt");
}

core::MaybeError clipboardWork(const ClipboardApi& api, HWND window, std::string_view fileDrop,
                               std::string_view dropEffect) {
  // Both blocks are filled before the clipboard is opened, so it is held only briefly.
  core::Result<HGLOBAL> fileDropHandle = globalBytes(api, fileDrop);
  if (!fileDropHandle) return fileDropHandle.error();
  GlobalBlock files(*fileDropHandle, GlobalFreeCall{&api});
  core::Result<HGLOBAL> dropEffectHandle = globalBytes(api, dropEffect);
  if (!dropEffectHandle) return dropEffectHandle.error();
  GlobalBlock effect(*dropEffectHandle, GlobalFreeCall{&api});

  if (core::MaybeError error = openClipboard(api, window); error.failed()) return error;
  // Created only after a successful open, so a failed one is not paired with a close. Being
  // declared after the two blocks, it is destroyed first: the clipboard is closed before a block
  // that was not accepted is freed.
  OpenClipboardGuard open(api);
  // Has to come between opening and offering: it drops the old formats and makes the window given
  // to OpenClipboard the owner. A later failure does not bring the old content back.
  api.emptyClipboard();
  if (!handTo(api, files, kFileDropFormat))
    return core::Error("SetClipboardData (Dateien) fehlgeschlagen");
  // Without the drop effect a pasting program may move rather than copy, but the files are
  // on the clipboard all the same: not worth failing the hand-over for.
  const UINT dropEffectFormat = api.registerClipboardFormatW(L"Preferred DropEffect");
  // The result is ignored on purpose; a refused block stays with its owner and is freed on return.
  if (dropEffectFormat != 0) handTo(api, effect, dropEffectFormat);
  return std::nullopt;
}

core::MaybeError WinDesktop::SetClipboardFiles(const std::vector<std::string>& paths) {
  // Also turns away an empty list, which fileDropPayload alone would accept.
  if (core::MaybeError error = checkPaths(paths); error.failed()) return error;
  core::Result<std::string> fileDrop = fileDropPayload(paths);
  if (!fileDrop) return fileDrop.error();
  std::string dropEffect = dropEffectPayload();
  const ClipboardApi* functions = api;
  // A plain pointer is enough inside the work, because the running thread holds a shared_ptr to
  // this object itself.
  ClipboardThread* thread = clip.get();
  return clip->doWork([functions, thread, fileDrop = std::move(*fileDrop),
                       dropEffect = std::move(dropEffect)] {
    return clipboardWork(*functions, reinterpret_cast<HWND>(thread->hwnd()), fileDrop, dropEffect);
  });
}

core::MaybeError setFilesOnClipboard(const ClipboardApi& api,
                                     const std::vector<std::string>& paths) {
  std::shared_ptr<ClipboardThread> thread = newClipboardThread(api);
  // Stops the thread on every way out. doWork has returned by then, so no work is cut off, and
  // close() doesn't wait: the thread destroys its window by itself. Pasting doesn't depend on that
  // window, since the clipboard was given finished data rather than a promise to render it later.
  struct Closer {
    ClipboardThread& thread;
    ~Closer() { thread.close(); }
  } closer{*thread};
  WinDesktop desktop{thread, &api};
  return desktop.SetClipboardFiles(paths);
}

core::MaybeError SetFilesOnClipboard(const std::vector<std::string>& paths) {
  return setFilesOnClipboard(systemClipboardApi(), paths);
}

}  // namespace clipboard
