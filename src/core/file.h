#pragma once

#include <cstddef>
#include <cstdint>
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
  // The process's standard error stream; not closed when dropped.
  static File standardError();

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // One write call of the whole text, unbuffered.
  MaybeError write(std::string_view data);

 private:
  File(std::intptr_t handle, bool owned, std::string path)
      : handle_(handle), owned_(owned), path_(std::move(path)) {}
  void close();
  friend MaybeError writeWholeFile(const std::string&, std::string_view, unsigned);
  friend Result<std::string> readWholeFile(const std::string&, std::size_t);

  std::intptr_t handle_;
  bool owned_;
  std::string path_;
};

// The whole file; one of more than `maxBytes` bytes is an error ("read path: ...").
Result<std::string> readWholeFile(const std::string& path,
                                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
// Create or truncate, write, close.
MaybeError writeWholeFile(const std::string& path, std::string_view data, unsigned permissions);
// Creates the folder with every missing parent; an existing folder is no error.
MaybeError createFolders(const std::string& path, unsigned permissions);

// "op path: description", the form of every file-system error.
Error fileError(std::string_view operation, std::string_view path, std::string_view description);

}  // namespace core
