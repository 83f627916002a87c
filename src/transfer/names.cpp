#include "transfer/names.h"

#include "core/ascii.h"
#include "core/format.h"

namespace transfer {
namespace {

bool isDeviceDigit(std::string_view digit) {
  // Windows counts the superscript digits one, two and three as digits of COM and LPT too.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00b9" ||
         digit == "\u00b2" || digit == "\u00b3";
}

// Windows maps such a name to a device whatever follows the first dot, and ignores blanks
// before that dot.
bool isDeviceName(std::string_view element) {
  // Without a dot find() gives npos and the whole element stays; "nul .txt" is cut to "nul " and
  // then to "nul".
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (core::equalsIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  // All that follows the prefix must be one digit: "COM1" is a device, "COM10" is not. A
  // superscript digit takes two bytes in UTF-8, hence the comparison of strings.
  return (core::equalsIgnoringAsciiCase(prefix, "COM") ||
          core::equalsIgnoringAsciiCase(prefix, "LPT")) &&
         isDeviceDigit(base.substr(3));
}

}  // namespace

bool isPlainElement(std::string_view element) {
  if (element.empty() || element == "." || element == "..") return false;
  for (char c : element) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would be refused
    // without the cast.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view(":*?\"<>|/\\").find(c) != std::string_view::npos) return false;
  }
  if (element.back() == '.' || element.back() == ' ') return false;
  return !isDeviceName(element);
}

core::Error invalidName(std::string_view shown) {
  return core::Error(core::format("ungültiger Dateiname %q", shown));
}

core::Result<std::string> relativeStagingPath(std::string_view name, char separator) {
  std::string slashed(name);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string joined;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = slashed.find('/', start);
    const std::string_view element =
        std::string_view(slashed).substr(start, end == std::string::npos ? end : end - start);
    if (!isPlainElement(element)) return invalidName(slashed);
    if (start > 0) joined += separator;
    joined += element;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return joined;
}

std::string joinElements(std::span<const std::string> elements, char separator) {
  std::string joined;
  for (const std::string& element : elements) {
    if (!joined.empty()) joined += separator;
    joined += element;
  }
  return joined;
}

std::string pathBelow(const std::string& root, std::span<const std::string> elements,
                      char separator) {
  std::string path = root;
  for (const std::string& element : elements) {
    // An empty root gets a separator too: "" and "a" give "/a" with '/', the same as the root "/".
    if (path.empty() || path.back() != separator) path += separator;
    path += element;
  }
  return path;
}

}  // namespace transfer
