// The program's one Staging (staging.h) over the system's root, clock and clipboard, and the
// saveChunk / saveDone the page functions call.

#include "clipboard/clipboard.h"
#include "transfer/staging.h"
#include "transfer/staging_platform.h"

namespace transfer {

Staging& programStaging() {
  // Shared by every window's thread for the life of the process.
  static Staging staging(StagingSeams{
      &platform::stagingRoot,
      &core::localTimeNow,
      &clipboard::SetFilesOnClipboard,
  });
  return staging;
}

core::MaybeError saveChunk(const std::string& id, std::string_view name, std::string_view data,
                           bool isDir) {
  return programStaging().saveChunk(id, name, data, isDir);
}

SaveDoneResult saveDone(const std::string& id) { return programStaging().saveDone(id); }

}  // namespace transfer
