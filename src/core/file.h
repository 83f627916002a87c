#pragma once
// Files opened without following links, reading with a bound, and the file-system error form.
// Platform files: file_linux.cpp, file_win.cpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// An open file of the operating system; closes it when dropped. Paths are UTF-8.
//
// The files of this program lie in folders that are not always its own, so every open here takes
// the last element of the path itself, never what a link (a reparse point on Windows) leads to,
// accepts only a regular file, and does not wait for a pipe or a device to answer.
class File {
 public:
  // Opens for reading and writing, creating the file with `permissions` (where the system has
  // them) when it is missing and truncating it to empty.
  static Result<File> createTruncated(const std::string& path, unsigned permissions);
  // Opens for appending, creating the file with `permissions` (where the system has them) when
  // it is missing; what it holds stays.
  static Result<File> openAppending(const std::string& path, unsigned permissions);
  // Takes over a handle of the system (a descriptor on Linux, a HANDLE on Windows) that a
  // platform file opened itself for the file `path`; closed when dropped. Whether it is a regular
  // file is the opener's to check, or append()'s.
  static File adopt(std::intptr_t handle, std::string path) {
    return File(handle, true, std::move(path));
  }
  // The process's standard error stream; not closed when dropped.
  static File standardError();

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // The whole text, unbuffered, in as few write calls as the system takes. Errors read
  // "write path: ...".
  MaybeError write(std::string_view data);
  // The whole text at the file's end, wherever the file's position stands, unbuffered. Where the
  // system refuses such a write for anything but a file on disk (Linux: a pipe or a socket takes
  // no write at an offset) a pipe or socket in the file's place is refused before anything is
  // written, with the error an open here gives ("open path: Invalid argument"), so an adopted
  // handle needs no check of its own. Other errors read "write path: ...".
  MaybeError append(std::string_view data);
  // Closes the file now rather than when dropped; a later write fails.
  void close();

 private:
  File(std::intptr_t handle, bool owned, std::string path)
      : handle_(handle), owned_(owned), path_(std::move(path)) {}
  friend MaybeError writeWholeFile(const std::string&, std::string_view, unsigned);
  friend MaybeError readFileChunks(const std::string&,
                                   const std::function<bool(std::string_view)>&);

  std::intptr_t handle_;
  bool owned_;
  std::string path_;
};

// The whole file; one of more than `maxBytes` bytes is an error ("read path: ...").
Result<std::string> readWholeFile(const std::string& path,
                                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
// Reads the file from its start in pieces of at most 64 KiB and hands each to `chunk` in order,
// so that a large file is never held whole; `chunk` returns false to stop reading there. Errors
// read "open path: ..." or "read path: ...".
MaybeError readFileChunks(const std::string& path,
                          const std::function<bool(std::string_view)>& chunk);
// Create or truncate, write, close.
MaybeError writeWholeFile(const std::string& path, std::string_view data, unsigned permissions);
// Creates the folder with every missing parent; an existing folder is no error.
MaybeError createFolders(const std::string& path, unsigned permissions);

// "op path: description", the form of every file-system error. The platform files pass the
// system's error code through their own helper (core::posix::fileError, core::win::fileError).
Error fileError(std::string_view operation, std::string_view path, std::string_view description);

// The system's own error for a file larger than allowed, in the form of fileError.
Error fileTooLargeError(std::string_view operation, std::string_view path);

// The full path of this program's own file, as the system reports it.
Result<std::string> programPath();

}  // namespace core
