#pragma once
// Linux: how many malloc arenas glibc may make, set once at the start of main (main_linux.cpp).

namespace shell {

// Every thread that allocates gets an arena of its own up to glibc's default of eight per core,
// and what the display and session threads free after a window's first page stays in theirs.
// The bound gives the program one arena to share; MALLOC_ARENA_MAX in the environment still
// decides when it is set. Call before any other thread starts.
void limitMallocArenas();

}  // namespace shell
