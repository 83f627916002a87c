#include <malloc.h>

#include "core/memory.h"

namespace core::memory {

// glibc raises its mapping threshold to the size of each mapped block freed, up to 32 MiB, after
// which megabyte-sized chunk texts are served from the heap and their pages stay with it. A
// fixed threshold keeps them mapped, and the mapping goes back when the block is freed.
void boundRetainedBlocks() { mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

void returnFreedMemory() { malloc_trim(0); }

}  // namespace core::memory
