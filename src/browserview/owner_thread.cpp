#include "browserview/owner_thread.h"

#include <cstdlib>
#include <string>

#include "core/file.h"
#include "core/log.h"

namespace browserview {

void OwnerThread::failed(const char* operation) {
  const std::string line =
      std::string(operation) + " von einem fremden Thread aufgerufen; das Programm endet";
  // The log may be a file by now; the standard error stream is where a developer looks first.
  core::writeLog(line);
  (void)core::File::standardError().write(line + "\n");
  std::abort();
}

}  // namespace browserview
