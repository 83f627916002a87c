#pragma once
// The wake-up of a task queue whose tasks a Win32 window's thread runs.
// Windows only; the portable queue it wakes is tasks/task_queue.h.

// WIN32_LEAN_AND_MEAN and NOMINMAX come from the build, for every file alike.
#include <windows.h>

#include "tasks/task_queue.h"

namespace tasks {

// Posts `message` to the window; its window procedure answers it with TaskQueue::drain(). The
// message goes through the window's own message queue, so the tasks run in the thread's loop in
// order with everything else it handles. `window` is read at each wake-up: the owner may make
// its window after the queue, and before that (a null handle) no wake-up is made.
TaskQueue::Wake messageWake(const HWND& window, UINT message);

}  // namespace tasks
