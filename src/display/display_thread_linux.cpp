#include "display/display_thread_linux.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "display/bus_address.h"
#include "tasks/task_queue.h"

namespace display {
namespace {

gboolean drainTasks(gpointer data);

struct DisplayThread {
  std::once_flag started;
  bool available = false;
  std::thread::id id;
  // A wake-up is one idle source on the GTK main loop that drains the queued batch.
  tasks::TaskQueue queue{[this] {
    g_idle_add_full(G_PRIORITY_DEFAULT, drainTasks, this, nullptr);
    return true;
  }};
};

// Never destroyed: the display thread runs until the process ends and may still use it while
// static objects are torn down.
DisplayThread& displayThread() {
  static DisplayThread* const instance = new DisplayThread;
  return *instance;
}

gboolean drainTasks(gpointer data) {
  static_cast<DisplayThread*>(data)->queue.drain();
  return G_SOURCE_REMOVE;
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
  // GTK and the engine read the bus addresses as they start; this is the last moment before.
  dropUnreachableBusAddresses();
  std::promise<bool> opened;
  std::future<bool> result = opened.get_future();
  std::thread thread(runDisplayThread, std::move(opened));
  display.id = thread.get_id();
  thread.detach();
  display.available = result.get();
  // Nothing would ever run what is posted: drop it at once.
  if (!display.available) display.queue.close();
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
  displayThread().queue.post(std::move(task));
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

}  // namespace display
