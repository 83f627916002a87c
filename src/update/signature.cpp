/*
 * Decides from two signature verdicts whether a new program file is acceptable; nullopt means yes,
 * and an Error carries the reason as German text.
 */
#include "update/signature.h"

namespace update {
namespace {

core::MaybeError signedBy(const Signature& replacement, std::string_view publisher) {
  if (replacement.kind != Signature::Kind::valid) {
    return core::Error("die neue Version ist nicht gültig signiert");
  }
  // Compared as exact text, so even a difference in letter case is refused.
  if (replacement.publisher != publisher) {
    return core::Error("die neue Version ist von einem anderen Herausgeber signiert");
  }
  return std::nullopt;
}

}  // namespace

core::MaybeError judgeReplacement(const Signature& running, const Signature& replacement,
                                  std::string_view expectedPublisher) {
  if (!expectedPublisher.empty()) return signedBy(replacement, expectedPublisher);
  switch (running.kind) {
    case Signature::Kind::unsupported:
    case Signature::Kind::none:
      return std::nullopt;
    case Signature::Kind::valid:
      return signedBy(replacement, running.publisher);
    case Signature::Kind::invalid:
      // Leaves the switch for the error below, which also catches a value outside the four kinds.
      break;
  }
  return core::Error("die Signatur des laufenden Programms ist ungültig: " + running.problem);
}

}  // namespace update
