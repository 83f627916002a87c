/*
 * Checks path lists and serialises them into byte strings for the clipboard, without any system
 * calls or shared state. The binary payloads are built from little-endian 16-bit and 32-bit
 * pieces, while the two text lists both take their entries from fileUri and differ only in
 * framing.
 */
#include "clipboard/payload.h"

#include <cstdint>

#include "core/ascii.h"
#include "core/utf8.h"

namespace clipboard {
namespace {

void appendUnit(std::string& out, char16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

// Lowest byte first whatever the machine's own order: 20 becomes 14 00 00 00 in hex.
void appendLittleEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

core::MaybeError checkPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return core::Error("keine Dateien");
  for (const std::string& path : paths) {
    if (path.find('\0') != std::string::npos) return core::Error("invalid argument");
  }
  return std::nullopt;
}

core::Result<std::string> fileDropPayload(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // Checked here too, because this function can be called without checkPaths. A NUL ends a name
    // in this format, so one inside a path would split it in two.
    if (path.find('\0') != std::string::npos) return core::Error("invalid argument");
  }
  std::string block;
  appendLittleEndian32(block, 20);  // where the list starts
  appendLittleEndian32(block, 0);   // drop point x
  appendLittleEndian32(block, 0);   // drop point y
  appendLittleEndian32(block, 0);   // the point is not in the non-client area
  appendLittleEndian32(block, 1);   // names in UTF-16
  for (const std::string& path : paths) {
    for (char16_t unit : core::utf8ToUtf16KeepingSurrogates(path)) appendUnit(block, unit);
    appendUnit(block, 0);
  }
  // An empty name marks the end of the list. For the single path C:\a the block is 20 + 4 * 2 + 2
  // + 2 = 32 bytes.
  appendUnit(block, 0);
  return block;
}

std::string dropEffectPayload() {
  std::string block;
  appendLittleEndian32(block, 1);
  return block;
}

std::string fileUri(std::string_view path) {
  std::string uri = "file://";
  for (char c : path) {
    // Works on bytes, not characters, so a UTF-8 é (C3 A9) becomes %C3%A9 and a space becomes %20.
    // A colon or backslash is encoded as well.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                       c == '~' || c == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      core::appendHexByte(uri, byte, true);
    }
  }
  return uri;
}

std::string uriList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) {
    list += fileUri(path);
    list += "\r\n";
  }
  return list;
}

std::string copiedFilesList(const std::vector<std::string>& paths) {
  std::string list = "copy";
  for (const std::string& path : paths) {
    list += '\n';
    list += fileUri(path);
  }
  return list;
}

}  // namespace clipboard
