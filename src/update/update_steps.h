#pragma once
// The steps selfUpdate (self_update.cpp) takes, in order, each ending the update when it fails:
// the version document (fetchAnnouncement), its signature and release number
// (UpdateKey::admits), the lock on the program file (claimProgramFile), the download and its
// checks (downloadVerified), the swap (swapIn) and the start of the new version
// (startNewVersion).

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "update/platform.h"
#include "update/self_update.h"
#include "update/update_key.h"

namespace update {

// The version document, when it names another version than the running one with a hash of the
// right length; nothing when the request failed before an answer, the document is too long,
// does not decode, or the technician skipped (the caller has told `progress` the check began).
// The signature is judged by the key afterwards.
std::optional<versionInfo> fetchAnnouncement(HttpClient& client, const std::string& server,
                                             const UpdatePlatform& platform,
                                             const UpdateSettings& settings, const UpdateKey& key,
                                             UpdateProgress& progress);

// The program file, held by this process for the update: its folder takes a new file (else one
// line is logged), the update lock is taken, and the file is not yet the announced one. Logs
// "Update <running> -> <announced>".
struct ProgramClaim {
  std::string programFile;
  std::unique_ptr<UpdateLock> lock;
};
std::optional<ProgramClaim> claimProgramFile(UpdateSystem& system, const UpdatePlatform& platform,
                                             const versionInfo& info,
                                             const UpdateSettings& settings);

// Downloads the program into "<programFile>.new" over `client` (its time-out raised for the
// download; dropped once the body is in) and checks it: whole, the announced hash, a program of
// this platform (else kNotAProgramLine), on the disk, the publisher the system demands. The
// flushed and closed file, or null when ".new" was not made or has been removed again.
std::unique_ptr<OutputFile> downloadVerified(
    std::unique_ptr<HttpClient> client, UpdateSystem& system, const std::string& server,
    const UpdatePlatform& platform, const versionInfo& info, const UpdateSettings& settings,
    const std::string& programFile, UpdateProgress& progress);

// Puts the written file in the program file's place, the running one kept as ".old"; false
// (the running version back in place where the renames allow) when a rename fails.
bool swapIn(UpdateSystem& system, OutputFile& written, const std::string& programFile);

// Starts the new version with the arguments; where the platform's start reports a file that
// can never run, the swap is undone.
bool startNewVersion(UpdateSystem& system, const UpdatePlatform& platform,
                     const std::string& programFile, std::span<const std::string> arguments);

}  // namespace update
