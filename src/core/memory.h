#pragma once
// The allocator's hold on freed memory. Page calls carry chunk texts of a megabyte and more,
// on many threads; an allocator that keeps such blocks for reuse keeps the memory of every closed
// session window. Platform files: memory_linux.cpp, memory_win.cpp.

namespace core::memory {

// At start, before other threads run: large blocks are given back to the system when freed
// (Linux: blocks of 256 KiB and more get mappings of their own; Windows: its heap does that by
// itself).
void boundRetainedBlocks();

// After much was freed (a session window's thread has ended): the allocator's free pages go back
// to the system (Linux: malloc_trim; Windows: nothing to do).
void returnFreedMemory();

}  // namespace core::memory
