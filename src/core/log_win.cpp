// Windows: the local time that begins each log line (core/log.h).

#include "core/log.h"
#include "core/win32_win.h"

namespace core {

LocalTime localTimeNow() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

}  // namespace core
