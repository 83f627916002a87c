# The source files of the libraries that more than one build compiles: the program's own build
# (GCC or MinGW) and the fuzz targets' project (clang with sanitizers). Each file is named here
# once; paths are relative to the project's root. VESK_PLATFORM ("win" or "linux") picks the
# platform files, which sit beside the portable ones as <name>_win.cpp / <name>_linux.cpp.

set(vesk_core_sources
  src/core/base64.cpp
  src/core/case_fold.cpp
  src/core/command_line.cpp
  src/core/file.cpp
  src/core/format.cpp
  src/core/json.cpp
  src/core/log.cpp
  src/core/path.cpp
  src/core/quote.cpp
  src/core/utf8.cpp
  src/core/file_${VESK_PLATFORM}.cpp
  src/core/log_${VESK_PLATFORM}.cpp)
if(VESK_PLATFORM STREQUAL "win")
  list(APPEND vesk_core_sources src/core/win32_win.cpp)
else()
  list(APPEND vesk_core_sources src/core/posix_linux.cpp)
endif()

# The browser view's portable part: the page-call protocol and the rules both hosts share.
set(vesk_browserview_portable_sources
  src/browserview/crash_recovery.cpp
  src/browserview/document_view.cpp
  src/browserview/owner_thread.cpp
  src/browserview/rpc.cpp
  src/browserview/title.cpp
  src/browserview/webview2_runtime.cpp
  src/browserview/window_placement.cpp)

set(vesk_transfer_sources
  src/transfer/names.cpp
  src/transfer/program_staging.cpp
  src/transfer/staging.cpp
  src/transfer/transfer_folders.cpp
  src/transfer/staging_${VESK_PLATFORM}.cpp)
