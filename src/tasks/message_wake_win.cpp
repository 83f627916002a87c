#include "tasks/message_wake_win.h"

namespace tasks {

TaskQueue::Wake messageWake(const HWND& window, UINT message) {
  return [&window, message] {
    // A null handle would post to the calling thread's own queue instead.
    if (window == nullptr) return false;
    return PostMessageW(window, message, 0, 0) != FALSE;
  };
}

}  // namespace tasks
