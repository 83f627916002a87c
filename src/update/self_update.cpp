#include "update/self_update.h"

#include "core/ascii.h"
#include "core/json.h"
#include "update/platform.h"
#include "update/progress.h"
#include "update/update_key.h"
#include "update/update_steps.h"

namespace update {

std::string hexDigest(const std::array<std::uint8_t, 32>& digest) {
  std::string out;
  for (const std::uint8_t byte : digest) core::appendHexByte(out, byte, false);
  return out;
}

Result<versionInfo> decodeVersionInfo(std::string_view body, bool withSignature) {
  Result<core::JsonValue> value = core::parseFirstJsonValue(body);
  if (!value) return value.error();
  versionInfo info;
  MaybeError error =
      withSignature
          ? core::decodeTextFields(*value, {{"version", &info.Version},
                                            {"sha256", &info.SHA256},
                                            {"signature", &info.Signature},
                                            {"release", &info.Release}})
          : core::decodeTextFields(*value, {{"version", &info.Version}, {"sha256", &info.SHA256}});
  if (error.failed()) return std::move(error).error();
  return info;
}

bool selfUpdate(const std::string& server, const UpdateSettings& settings, UpdateSystem& system) {
  UpdateProgress progress;
  return selfUpdate(server, settings, system, progress);
}

bool selfUpdate(const std::string& server, const UpdateSettings& settings, UpdateSystem& system,
                UpdateProgress& progress) {
  if (settings.appVersion == "dev") return false;
  const std::optional<UpdatePlatform> platform = updatePlatform(settings.platform);
  if (!platform) return false;
  const UpdateKey key = UpdateKey::fromSetting(settings.updateKey);
  // The window goes whichever way the update ends.
  struct Finish {
    UpdateProgress& progress;
    ~Finish() { progress.finish(); }
  } finish{progress};

  progress.checking();
  std::unique_ptr<HttpClient> client = system.newHttpClient(settings.versionTimeout);
  const std::optional<versionInfo> info =
      fetchAnnouncement(*client, server, *platform, settings, key, progress);
  // Before anything is downloaded.
  if (!info || key.admits(platform->name, *info, settings.releaseNumber).failed()) return false;
  // The lock is held until the start's outcome is known, so that the way back of a failed
  // start cannot meet another process's swap; a new version that asks for it meanwhile goes on
  // starting.
  const std::optional<ProgramClaim> claim = claimProgramFile(system, *platform, *info, settings);
  if (!claim) return false;
  const std::unique_ptr<OutputFile> written = downloadVerified(
      std::move(client), system, server, *platform, *info, settings, claim->programFile, progress);
  if (!written || !swapIn(system, *written, claim->programFile)) return false;
  return startNewVersion(system, *platform, claim->programFile, settings.arguments);
}

bool selfUpdate(const std::string& server, std::string_view appVersion,
                std::span<const std::string> arguments) {
  if (appVersion == "dev") return false;
  const std::unique_ptr<UpdateSystem> system = newPlatformSystem();
  UpdateSettings settings;
  settings.appVersion = std::string(appVersion);
  settings.arguments.assign(arguments.begin(), arguments.end());
  UpdateProgress progress;
  const std::unique_ptr<ProgressWindow> window = openProgressWindow(progress);
  return selfUpdate(server, settings, *system, progress);
}

}  // namespace update
