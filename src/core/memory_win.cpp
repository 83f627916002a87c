#include "core/memory.h"

namespace core::memory {

// The Windows heap allocates blocks above its virtual-allocation threshold (under 1 MiB) with
// VirtualAlloc and frees them with VirtualFree, and decommits large free ranges by itself.
void boundRetainedBlocks() {}

void returnFreedMemory() {}

}  // namespace core::memory
