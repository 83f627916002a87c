// Linux: glibc's hold on freed memory (memory.h).
#include <malloc.h>

#include <cstdlib>

#include "core/memory.h"

namespace core::memory {
namespace {

// Two arenas shared by all threads rather than one per thread: the main, display and session
// threads mostly hand their work from one to the other (a page call, then the display thread's
// script), and an arena of each session window's own kept megabytes after the window. Not one:
// while the main window is built, GTK's and the engine's helper threads (fonts, the software
// renderer, the update's libraries) allocate beside the display thread, which then waited for
// the one arena's lock: building the window took 5 ms longer than with two (34 against 28 ms). The
// first session window grows the program by the same 15 MB with one or two.
constexpr int kMallocArenas = 2;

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
