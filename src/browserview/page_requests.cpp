/*
 * Answers what a page may do by comparing the asker's origin with the server's, and keeps the
 * names and announcements needed for it. PageRequests reduces an address with askerOrigin() and
 * refuses everything until restrictToOrigin() has been called; permissions beyond the built-in
 * ones come from a process-wide set filled by grantToServer(). Tables translate configuration
 * names, WebView2 numbers and web names into one Permission. Download names are cleaned first and
 * numbered afterwards. RequestAnnouncements is a short queue in which each entry can be taken
 * once.
 */
#include "browserview/page_requests.h"

#include <array>
#include <utility>

#include "browserview/rpc.h"
#include "core/ascii.h"

namespace browserview {
namespace {

struct Named {
  Permission permission;
  std::string_view name;
};
// Read in both directions, by permissionName() and permissionNamed(). The array size must equal
// the number of rows: a surplus row would be zero-filled, pairing an empty name with the first
// enumerator, fullscreen.
constexpr std::array<Named, 19> kNames = {{
    {Permission::fullscreen, "fullscreen"},
    {Permission::pointerLock, "pointerLock"},
    {Permission::clipboardRead, "clipboardRead"},
    {Permission::clipboardWrite, "clipboardWrite"},
    {Permission::notifications, "notifications"},
    {Permission::camera, "camera"},
    {Permission::microphone, "microphone"},
    {Permission::screenCapture, "screenCapture"},
    {Permission::geolocation, "geolocation"},
    {Permission::midi, "midi"},
    {Permission::sensors, "sensors"},
    {Permission::automaticDownloads, "automaticDownloads"},
    {Permission::fileSystem, "fileSystem"},
    {Permission::autoplay, "autoplay"},
    {Permission::localFonts, "localFonts"},
    {Permission::windowManagement, "windowManagement"},
    {Permission::deviceInfo, "deviceInfo"},
    {Permission::mediaKeys, "mediaKeys"},
    {Permission::storageAccess, "storageAccess"},
}};

// Guards the set behind grants(); it is separate from the mutex of each PageRequests because the
// grants are shared by all views.
std::mutex grantsMutex;
std::set<Permission>& grants() {
  static std::set<Permission> granted;
  return granted;
}

bool isDeviceName(std::string_view name) {
  // Windows reserves these names with an extension too, so only the part before the first dot
  // counts, without trailing blanks: "NUL .tar.gz" is tested as "nul".
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = core::asciiLowered(stem);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" ||
      stem == "conout$") {
    return true;
  }
  // Exactly one digit may follow: "com1" matches, "com10" and "comx" do not.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

std::string_view permissionName(Permission permission) {
  for (const Named& named : kNames) {
    if (named.permission == permission) return named.name;
  }
  // Permission::unknown has no row, so it is named here but cannot be looked up by that name.
  return "unknown";
}

std::optional<Permission> permissionNamed(std::string_view name) {
  for (const Named& named : kNames) {
    if (named.name == name) return named.permission;
  }
  return std::nullopt;
}

Permission permissionOfWebView2Kind(int kind) {
  // The position is WebView2's number, so entries must not be reordered; 0 maps to unknown.
  constexpr std::array<Permission, 13> kKinds = {
      Permission::unknown,         Permission::microphone,         Permission::camera,
      Permission::geolocation,     Permission::notifications,      Permission::sensors,
      Permission::clipboardRead,   Permission::automaticDownloads, Permission::fileSystem,
      Permission::autoplay,        Permission::localFonts,         Permission::midi,
      Permission::windowManagement};
  // The negative test comes first, since the cast would turn -1 into a huge index.
  if (kind < 0 || static_cast<std::size_t>(kind) >= kKinds.size()) return Permission::unknown;
  return kKinds[static_cast<std::size_t>(kind)];
}

Permission permissionOfQueryName(std::string_view name) {
  struct QueryName {
    std::string_view name;
    Permission permission;
  };
  // Several web names may share one kind, so a grant of sensors covers the accelerometer and the
  // gyroscope alike. Names are matched exactly, with case.
  static constexpr std::array<QueryName, 19> kQueryNames = {{
      {"fullscreen", Permission::fullscreen},
      {"pointer-lock", Permission::pointerLock},
      {"clipboard-read", Permission::clipboardRead},
      {"clipboard-write", Permission::clipboardWrite},
      {"notifications", Permission::notifications},
      {"camera", Permission::camera},
      {"microphone", Permission::microphone},
      {"display-capture", Permission::screenCapture},
      {"geolocation", Permission::geolocation},
      {"midi", Permission::midi},
      {"accelerometer", Permission::sensors},
      {"gyroscope", Permission::sensors},
      {"magnetometer", Permission::sensors},
      {"ambient-light-sensor", Permission::sensors},
      {"local-fonts", Permission::localFonts},
      {"window-management", Permission::windowManagement},
      {"speaker-selection", Permission::deviceInfo},
      {"storage-access", Permission::storageAccess},
      {"top-level-storage-access", Permission::storageAccess},
  }};
  for (const QueryName& known : kQueryNames) {
    if (known.name == name) return known.permission;
  }
  return Permission::unknown;
}

bool isConsolePermission(Permission permission) {
  switch (permission) {
    case Permission::fullscreen:
    case Permission::pointerLock:
    case Permission::clipboardRead:
    case Permission::clipboardWrite:
    case Permission::notifications:
      return true;
    // A kind added later falls here and stays refused until it is granted by configuration.
    default:
      return false;
  }
}

void grantToServer(std::set<Permission> permissions) {
  // Removed before storing, so a kind the program does not know cannot be granted; the new set
  // replaces the old one.
  permissions.erase(Permission::unknown);
  const std::lock_guard lock(grantsMutex);
  grants() = std::move(permissions);
}

std::set<Permission> serverGrants() {
  const std::lock_guard lock(grantsMutex);
  return grants();
}

std::optional<std::string> askerOrigin(std::string_view address) {
  constexpr std::string_view kBlob = "blob:";
  if (address.size() > kBlob.size() &&
      core::equalsIgnoringAsciiCase(address.substr(0, kBlob.size()), kBlob)) {
    address.remove_prefix(kBlob.size());
  }
  return rpc::originOf(address);
}

void PageRequests::restrictToOrigin(std::string origin) {
  const std::lock_guard lock(mutex_);
  server_ = std::move(origin);
}

bool PageRequests::isServer(std::string_view address) const {
  // The origin is worked out before locking, so the mutex covers only the comparison with server_.
  const std::optional<std::string> origin = askerOrigin(address);
  const std::lock_guard lock(mutex_);
  return origin && server_ && *origin == *server_;
}

bool PageRequests::allowsPermission(Permission permission, std::string_view askerAddress) const {
  // The origin is tested before any grant, so a foreign page gains nothing from configuration.
  // isServer() has released its mutex by the time grantsMutex is taken; the two are not held
  // together here.
  if (permission == Permission::unknown || !isServer(askerAddress)) return false;
  if (isConsolePermission(permission)) return true;
  const std::lock_guard lock(grantsMutex);
  return grants().count(permission) != 0;
}

bool PageRequests::allowsDownload(std::string_view address, bool serverDocumentShown) const {
  return serverDocumentShown && isServer(address);
}

bool PageRequests::allowsAuthentication(std::string_view origin) const { return isServer(origin); }

bool PageRequests::allowsDialog(std::string_view askerAddress, bool topDocument) const {
  return topDocument && isServer(askerAddress);
}

std::string downloadFileName(std::string_view suggested) {
  // Both separators count on every platform: "a/b\\c.txt" keeps only "c.txt".
  if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (const char c : suggested) {
    // Without the cast, a signed char would make the bytes of UTF-8 letters negative, and the test
    // below 0x20 would drop every umlaut.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    if (std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
      name.push_back('_');
      continue;
    }
    name.push_back(c);
  }
  // A leading dot hides the file; a trailing dot or blank is dropped by Windows.
  const std::size_t first = name.find_first_not_of(". ");
  // A name of dots and blanks alone has no first character to keep and is erased whole, which
  // leads to "Download" below.
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return "Download";
  // Tested last, because trimming can uncover a device name: ". con.txt" first becomes "con.txt",
  // then "_con.txt".
  if (isDeviceName(name)) name = std::string("_").append(name);
  return name;
}

std::string numberedName(std::string_view name, unsigned number) {
  if (number == 0) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // A dot at the very start is no extension. "a.tar.gz" with 2 gives "a.tar (2).gz"; "README" with
  // 1 gives "README (1)".
  const std::size_t split = (dot == std::string_view::npos || dot == 0) ? name.size() : dot;
  return std::string(name.substr(0, split)) + " (" + std::to_string(number) + ")" +
         std::string(name.substr(split));
}

std::optional<std::string> firstFreeName(std::string_view name,
                                         const std::function<bool(const std::string&)>& taken) {
  // Starts at 0, the unchanged name, and includes the upper bound, so `taken` is asked at most
  // 1000 times.
  for (unsigned number = 0; number <= kMaxNumberedNames; ++number) {
    std::string candidate = numberedName(name, number);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

void RequestAnnouncements::announce(AnnouncedKind kind, std::string text) {
  const std::lock_guard lock(mutex_);
  // New entries go to the back and the surplus leaves at the front: a ninth announcement pushes
  // out the first, whose request then finds no match.
  pending_.push_back({kind, std::move(text)});
  while (pending_.size() > kMaxPending) pending_.pop_front();
}

bool RequestAnnouncements::take(AnnouncedKind kind, std::string_view text) {
  const std::lock_guard lock(mutex_);
  // Searching from the front takes the oldest match. Just one entry is used up, so two equal
  // alerts need two announcements.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->kind == kind && it->text == text) {
      // Erasing invalidates the iterator, so the loop must be left at once.
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

void RequestAnnouncements::clear() {
  const std::lock_guard lock(mutex_);
  pending_.clear();
}

std::optional<AnnouncedKind> announcedKindNamed(std::string_view name) {
  // Spelling and case must match exactly; any other name gives nullopt.
  if (name == "alert") return AnnouncedKind::alert;
  if (name == "confirm") return AnnouncedKind::confirm;
  if (name == "prompt") return AnnouncedKind::prompt;
  if (name == "print") return AnnouncedKind::print;
  if (name == "pointerLock") return AnnouncedKind::pointerLock;
  if (name == "clipboardRead") return AnnouncedKind::clipboardRead;
  if (name == "notifications") return AnnouncedKind::notifications;
  if (name == "permissionQuery") return AnnouncedKind::permissionQuery;
  return std::nullopt;
}

}  // namespace browserview
