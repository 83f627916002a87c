# The one list of which source files make up each of the program's libraries, for the program's
# own build (GCC or MinGW) and the fuzz targets' project (clang with sanitizers). Each file is
# named here once; paths are relative to the project's root. VESK_PLATFORM ("win" or "linux")
# picks the platform files: <name>_win.cpp / <name>_linux.cpp beside the portable ones, and the
# browser view's hosts in src/browserview/webview2 (Windows) and src/browserview/webkitgtk (Linux).
# CMakeLists.txt makes the libraries from these lists and says what each links.

# <name>_${VESK_PLATFORM}.cpp for each name.
function(vesk_platform_sources out_var)
  set(files)
  foreach(name IN LISTS ARGN)
    list(APPEND files ${name}_${VESK_PLATFORM}.cpp)
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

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
  src/core/log_${VESK_PLATFORM}.cpp
  src/core/memory_${VESK_PLATFORM}.cpp)
if(VESK_PLATFORM STREQUAL "win")
  list(APPEND vesk_core_sources src/core/win32_win.cpp)
else()
  list(APPEND vesk_core_sources src/core/posix_linux.cpp)
endif()

# Tasks handed to one thread: the portable queue and the owner threads' loop.
set(vesk_tasks_sources
  src/tasks/task_queue.cpp
  src/tasks/task_loop.cpp)
if(VESK_PLATFORM STREQUAL "win")
  list(APPEND vesk_tasks_sources src/tasks/message_wake_win.cpp)
endif()

# The GTK display thread (Linux only).
set(vesk_display_sources
  src/display/bus_address.cpp
  src/display/bus_address_linux.cpp
  src/display/display_thread_linux.cpp)

# The browser view's portable part: the page-call protocol and the rules both hosts share.
set(vesk_browserview_portable_sources
  src/browserview/content_policy.cpp
  src/browserview/crash_recovery.cpp
  src/browserview/document_view.cpp
  src/browserview/navigation_policy.cpp
  src/browserview/owner_thread.cpp
  src/browserview/page_requests.cpp
  src/browserview/rpc.cpp
  src/browserview/runtime_folder.cpp
  src/browserview/script_dialog.cpp
  src/browserview/shortcut_capture.cpp
  src/browserview/title.cpp
  src/browserview/window_placement.cpp)

# The browser view's host on this system.
if(VESK_PLATFORM STREQUAL "win")
  set(vesk_browserview_host_sources
    src/browserview/webview2/browser_creation_win.cpp
    src/browserview/webview2/crash_message_win.cpp
    src/browserview/webview2/document_response_win.cpp
    src/browserview/webview2/host_window_win.cpp
    src/browserview/webview2/spare_view_win.cpp
    src/browserview/webview2/load_failure_message_win.cpp
    src/browserview/webview2/page_notifications_win.cpp
    src/browserview/webview2/page_permissions_win.cpp
    src/browserview/webview2/page_requests_win.cpp
    src/browserview/webview2/page_settings_win.cpp
    src/browserview/webview2/script_dialog_window_win.cpp
    src/browserview/webview2/script_dialogs_win.cpp
    src/browserview/webview2/process_failure_win.cpp
    src/browserview/webview2/webview2_loader_win.cpp
    src/browserview/webview2/webview2_navigation_win.cpp
    src/browserview/webview2/webview2_recovery_win.cpp
    src/browserview/webview2/webview2_view_win.cpp
    src/browserview/webview2/window_thread_win.cpp)
else()
  set(vesk_browserview_host_sources
    src/browserview/webkitgtk/spare_view_linux.cpp
    src/browserview/webkitgtk/system_keys_linux.cpp
    src/browserview/webkitgtk/webkitgtk_bridge_linux.cpp
    src/browserview/webkitgtk/webkitgtk_keys_linux.cpp
    src/browserview/webkitgtk/webkitgtk_navigation_linux.cpp
    src/browserview/webkitgtk/webkitgtk_page_calls_linux.cpp
    src/browserview/webkitgtk/webkitgtk_downloads_linux.cpp
    src/browserview/webkitgtk/webkitgtk_recovery_linux.cpp
    src/browserview/webkitgtk/webkitgtk_requests_linux.cpp
    src/browserview/webkitgtk/webkitgtk_view_linux.cpp
    src/browserview/webkitgtk/webkitgtk_window_linux.cpp
    src/browserview/webkitgtk/web_content_focus_linux.cpp
    src/browserview/webkitgtk/window_thread_linux.cpp
    src/browserview/webkitgtk/x11_focus_linux.cpp)
endif()

set(vesk_transfer_sources
  src/transfer/names.cpp
  src/transfer/program_staging.cpp
  src/transfer/staging.cpp
  src/transfer/transfer_folders.cpp
  src/transfer/staging_${VESK_PLATFORM}.cpp)

# Received files on the clipboard.
set(vesk_clipboard_sources
  src/clipboard/clipboard_${VESK_PLATFORM}.cpp
  src/clipboard/clipboard_thread.cpp
  src/clipboard/payload.cpp)

# Self-update: the portable algorithm and HTTP rules over the platform's client, hash and files.
vesk_platform_sources(update_platform src/update/ecdsa src/update/http src/update/progress_window
                      src/update/sha256 src/update/system)
set(vesk_update_sources
  src/update/async_exchange.cpp
  src/update/http.cpp
  src/update/document_signature.cpp
  src/update/download_writer.cpp
  src/update/platform.cpp
  src/update/process_system.cpp
  src/update/program_image.cpp
  src/update/progress.cpp
  src/update/proxy_credentials.cpp
  src/update/retry.cpp
  src/update/self_update.cpp
  src/update/update_key.cpp
  src/update/update_steps.cpp
  src/update/signature.cpp
  src/update/skip_signal.cpp
  src/update/url.cpp
  ${update_platform})
if(VESK_PLATFORM STREQUAL "win")
  # CNG's functions, one table for sha256_win.cpp and ecdsa_win.cpp.
  list(APPEND vesk_update_sources src/update/bcrypt_win.cpp)
  # WinHTTP's asynchronous requests, under http_win.cpp.
  list(APPEND vesk_update_sources src/update/http_request_win.cpp)
else()
  # libcurl's and libcrypto's functions, loaded at first use, one table for http_linux.cpp,
  # sha256_linux.cpp and ecdsa_linux.cpp.
  list(APPEND vesk_update_sources src/update/libraries_linux.cpp)
endif()

# What pages can call: the version script and the page functions.
set(vesk_bridge_sources
  src/bridge/page_functions.cpp
  src/bridge/session_window.cpp
  src/bridge/session_windows.cpp
  src/bridge/spare_view.cpp)

# System keys: the portable rules, fed by the Windows hook or the Linux browser windows; the
# session page's end of the Linux capture (page_keys.cpp) is portable text.
set(vesk_keys_sources
  src/keys/key_rules.cpp
  src/keys/alt_menu.cpp
  src/keys/hook_renewal.cpp
  src/keys/page_keys.cpp
  src/keys/session_notices.cpp)
if(VESK_PLATFORM STREQUAL "win")
  list(APPEND vesk_keys_sources src/keys/hook_win.cpp)
else()
  list(APPEND vesk_keys_sources src/keys/capture_linux.cpp)
endif()

# The program's start, settings and error box.
vesk_platform_sources(shell_platform src/shell/settings src/shell/fatal)
set(vesk_shell_sources
  src/shell/options.cpp
  src/shell/program.cpp
  src/shell/settings.cpp
  src/shell/startup.cpp
  ${shell_platform})
if(VESK_PLATFORM STREQUAL "linux")
  # The leak checker of a sanitizer build, asked for before std::_Exit.
  list(APPEND vesk_shell_sources src/shell/leak_check_linux.cpp)
endif()
