#pragma once
// The allocator's hold on freed memory. Page calls carry chunk texts of a megabyte and more,
// on many threads; an allocator that keeps such blocks for reuse keeps the memory of every closed
// session window. Platform files: memory_linux.cpp, memory_win.cpp.

namespace core::memory {

// At start, before other threads run: large blocks are given back to the system when freed
// (Linux: blocks of 256 KiB and more get mappings of their own, and all threads share two malloc
// arenas; Windows: its heap does that by itself).
void boundRetainedBlocks();

// After much was freed (a session window's thread has ended): the allocator's free pages go back
// to the system (Linux: malloc_trim; Windows: nothing to do).
void returnFreedMemory();

// A closed window leaves megabytes freed (its page calls' chunk texts among them): a window
// thread holds one of these first, so the memory is given back once the thread is done with it
// and a day of windows does not keep each one's memory.
struct ReturnFreedMemoryAtEnd {
  ReturnFreedMemoryAtEnd() = default;
  ~ReturnFreedMemoryAtEnd() { returnFreedMemory(); }
  ReturnFreedMemoryAtEnd(const ReturnFreedMemoryAtEnd&) = delete;
  ReturnFreedMemoryAtEnd& operator=(const ReturnFreedMemoryAtEnd&) = delete;
};

}  // namespace core::memory
