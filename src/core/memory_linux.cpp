// Linux: glibc's hold on freed memory (memory.h).
#include <malloc.h>

#include <cstdlib>

#include "core/memory.h"

namespace core::memory {
namespace {

// A few arenas for all threads, not one per thread. Once a window is open the main, display and
// session threads mostly hand their work from one to the other (a page call, then the display
// thread's script), so they seldom allocate at once, and an arena of a session thread's own kept
// about 10 MB after the first session window. At start they do allocate at once: the update
// check's thread, the display thread opening GTK and the engine's own threads; with one arena
// they waited for each other's lock, about 10 ms of the start-up benchmark. The engine's threads
// make all four during start-up, so a session window's thread shares one of them.
constexpr int kMallocArenas = 4;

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
