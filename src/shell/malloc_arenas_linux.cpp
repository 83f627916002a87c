#include "shell/malloc_arenas_linux.h"

#include <malloc.h>

#include <cstdlib>

namespace shell {
namespace {

// The main, display and session threads share these. Their work is mostly handed from one to
// the other (a page call, then the display thread's script), so they seldom allocate at once.
constexpr int kMallocArenas = 2;

}  // namespace

void limitMallocArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  (void)mallopt(M_ARENA_MAX, kMallocArenas);
}

}  // namespace shell
