/*
 * Builds the wording of a script dialog as plain data and shows nothing itself.
 * scriptDialogContent starts from the confirm layout, passes page text through shownText and the
 * origin through shownOrigin, then changes what differs for the kind. An engine's number is turned
 * into a kind by scriptDialogKindOfWebView2.
 */
#include "browserview/script_dialog.h"

#include "browserview/navigation_policy.h"
#include "core/format.h"

namespace browserview {
namespace {

// Without control characters but line breaks and tabs, at most kMaxScriptDialogText bytes, never
// cut inside a UTF-8 sequence.
std::string shownText(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Plain char may be signed: without the cast, UTF-8 bytes from 0x80 up could be negative,
    // compare below 0x20 and be dropped.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) continue;
    shown.push_back(c);
  }
  if (shown.size() <= kMaxScriptDialogText) return shown;
  // The text is longer than the limit here, so shown[end] exists. If a two-byte character fills
  // bytes 4095 and 4096, end steps back to 4095 and the whole character goes.
  std::size_t end = kMaxScriptDialogText;
  while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xc0) == 0x80) --end;
  shown.resize(end);
  return shown;
}

// An origin as a person reads it: without the scheme's own port.
std::string shownOrigin(std::string_view origin) {
  struct DefaultPort {
    std::string_view scheme;
    std::string_view port;
  };
  for (const DefaultPort& known :
       {DefaultPort{"https://", ":443"}, DefaultPort{"http://", ":80"}}) {
    // Scheme and port must match as a pair: an https origin loses ":443", an http origin keeps it.
    // The size test keeps the subtraction below from wrapping.
    if (origin.substr(0, known.scheme.size()) == known.scheme &&
        origin.size() > known.port.size() &&
        origin.substr(origin.size() - known.port.size()) == known.port) {
      return std::string(origin.substr(0, origin.size() - known.port.size()));
    }
  }
  return std::string(origin);
}

}  // namespace

std::optional<ScriptDialogKind> scriptDialogKindOfWebView2(int kind) {
  switch (kind) {
    case 0:
      return ScriptDialogKind::alert;
    case 1:
      return ScriptDialogKind::confirm;
    case 2:
      return ScriptDialogKind::prompt;
    case 3:
      return ScriptDialogKind::beforeUnload;
    default:
      return std::nullopt;
  }
}

ScriptDialogContent scriptDialogContent(ScriptDialogKind kind, std::string_view origin,
                                        std::string_view message, std::string_view defaultText) {
  ScriptDialogContent content{"Nachricht von " + shownOrigin(origin),
                              shownText(message),
                              false,
                              std::string(),
                              kAcceptLabel,
                              std::string(kCancelLabel)};
  switch (kind) {
    case ScriptDialogKind::alert:
      content.cancelLabel.reset();
      break;
    case ScriptDialogKind::confirm:
      break;
    case ScriptDialogKind::prompt:
      content.asksText = true;
      // The suggested text gets the same filter and limit as the message.
      content.field = shownText(defaultText);
      break;
    case ScriptDialogKind::beforeUnload:
      // The page's own text is not shown by browsers either: a page could word it to deceive.
      content.text = kLeavePageQuestion;
      content.acceptLabel = kLeaveLabel;
      break;
  }
  return content;
}

std::string scriptDialogRefusedLogLine(std::string_view address) {
  return core::format("Dialog unterdrückt: %q", loggedAddress(address));
}

}  // namespace browserview
