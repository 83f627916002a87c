#pragma once
// Whether a downloaded program file may take the place of the running one, judged from the
// publisher signatures of both. The platform reads the signatures; the rule lives here.
// Windows: system_win.cpp (checkReplacement) reads the signatures and asks judgeReplacement.

#include <string>
#include <string_view>

#include "core/error.h"

namespace update {

// What the system says about a file's signature.
struct Signature {
  enum class Kind {
    unsupported,  // the system signs no program files: the hash alone decides
    none,         // the file carries no signature at all
    valid,        // a signature that verifies, of `publisher`
    invalid,      // a signature that is broken, untrusted or cannot be checked
  };
  Kind kind = Kind::unsupported;
  std::string publisher;  // the signer's subject name, for a valid signature
  std::string problem;    // why it is invalid: the system's text
};

// An error when `replacement` may not replace `running`. Fails closed:
// - with an expected publisher (release builds name theirs), the replacement must carry a valid
//   signature of exactly that publisher, whatever the running file carries;
// - without one, an unsigned running program updates by the hash alone, a signed one takes
//   only a replacement validly signed by its own publisher, and a running program whose
//   signature does not verify takes none.
core::MaybeError judgeReplacement(const Signature& running, const Signature& replacement,
                                  std::string_view expectedPublisher);

}  // namespace update
