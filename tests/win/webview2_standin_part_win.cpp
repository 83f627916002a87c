// A DLL beside the stand-in runtime that it loads by name, as the real runtime loads its own
// DLLs: found only when the runtime's folder is among the process's library folders.

extern "C" __declspec(dllexport) int standinPart() { return 1; }
