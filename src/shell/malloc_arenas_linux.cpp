#include "shell/malloc_arenas_linux.h"

#include <malloc.h>

#include <cstdlib>

namespace shell {
namespace {

// One arena for all threads. The main, display and session threads mostly hand their work from
// one to the other (a page call, then the display thread's script), so they seldom allocate at
// once; in the sessions benchmark a second arena kept about 10 MB after the first session window
// that one arena gives back.
constexpr int kMallocArenas = 1;

}  // namespace

void limitMallocArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  (void)mallopt(M_ARENA_MAX, kMallocArenas);
}

}  // namespace shell
