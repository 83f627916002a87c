// Linux: glibc's hold on freed memory (memory.h).
#include <malloc.h>

#include <cstdlib>

#include "core/memory.h"

namespace core::memory {
namespace {

// One arena for all threads. The main, display and session threads mostly hand their work from
// one to the other (a page call, then the display thread's script), so they seldom allocate at
// once; in the sessions benchmark a second arena kept about 10 MB after the first session window
// that one arena gives back.
constexpr int kMallocArenas = 1;

}  // namespace

void boundRetainedBlocks() {
  // glibc raises its mapping threshold to the size of each mapped block freed, up to 32 MiB,
  // after which megabyte-sized chunk texts are served from the heap and their pages stay with
  // it. A fixed threshold keeps them mapped, and the mapping goes back when the block is freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Whoever starts the program with MALLOC_ARENA_MAX (a measurement) keeps that number.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kMallocArenas);
}

void returnFreedMemory() { malloc_trim(0); }

}  // namespace core::memory
