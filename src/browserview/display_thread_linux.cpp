#include "browserview/display_thread_linux.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace browserview::display {
namespace {

struct DisplayThread {
  std::once_flag started;
  bool available = false;
  std::thread::id id;
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool wakePending = false;  // a drain is queued on the main loop and will see new tasks
};

// Never destroyed: the display thread runs until the process ends and may still use it while
// static objects are torn down.
DisplayThread& displayThread() {
  static DisplayThread* const instance = new DisplayThread;
  return *instance;
}

// One wake-up runs every queued task; tasks queued meanwhile are picked up by the same run, so
// posting order is running order.
gboolean drainTasks(gpointer) {
  DisplayThread& display = displayThread();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(display.mutex);
      if (display.tasks.empty()) {
        display.wakePending = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(display.tasks.front());
      display.tasks.pop_front();
    }
    task();
  }
}

// The promise belongs to this thread, so the starter may go on as soon as the answer is there.
void runDisplayThread(std::promise<bool> opened) {
  // gtk_init_check makes this the thread GTK belongs to and opens the display.
  const bool ok = gtk_init_check();
  opened.set_value(ok);
  if (!ok) return;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);  // runs until the process ends
}

void start(DisplayThread& display) {
  std::promise<bool> opened;
  std::future<bool> result = opened.get_future();
  std::thread thread(runDisplayThread, std::move(opened));
  display.id = thread.get_id();
  thread.detach();
  display.available = result.get();
}

}  // namespace

bool available() {
  DisplayThread& display = displayThread();
  std::call_once(display.started, start, std::ref(display));
  return display.available;
}

bool onDisplayThread() {
  DisplayThread& display = displayThread();
  return available() && std::this_thread::get_id() == display.id;
}

void post(std::function<void()> task) {
  if (!available()) return;
  DisplayThread& display = displayThread();
  bool wake = false;
  {
    std::lock_guard lock(display.mutex);
    display.tasks.push_back(std::move(task));
    wake = !display.wakePending;
    display.wakePending = true;
  }
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, drainTasks, nullptr, nullptr);
}

void invoke(std::function<void()> task) {
  if (!available()) return;
  if (onDisplayThread()) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  post([&] {
    task();
    std::lock_guard lock(mutex);
    done = true;
    doneChanged.notify_one();
  });
  std::unique_lock lock(mutex);
  doneChanged.wait(lock, [&] { return done; });
}

}  // namespace browserview::display
