#include "display/display_thread_linux.h"

#include <gtk/gtk.h>

#include <atomic>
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
  std::once_flag spawned;
  std::shared_future<bool> opened;  // the answer of gtk_init_check
  std::thread::id id;
  // Set on the display thread once GTK is initialised: nothing posted runs before.
  std::atomic<bool> ready{false};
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
  auto* display = static_cast<DisplayThread*>(data);
  // Tasks posted while GTK was still opening the display wait for the drain the display thread
  // asks for once it is ready.
  if (display->ready.load(std::memory_order_acquire)) display->queue.drain();
  return G_SOURCE_REMOVE;
}

// The promise belongs to this thread, so the starter may go on as soon as the answer is there.
void runDisplayThread(DisplayThread& display, std::promise<bool> opened) {
  // gtk_init_check makes this the thread GTK belongs to and opens the display.
  const bool ok = gtk_init_check();
  if (!ok) {
    // Nothing would ever run what is posted: drop it at once.
    display.queue.close();
    opened.set_value(false);
    return;
  }
  display.ready.store(true, std::memory_order_release);
  g_idle_add_full(G_PRIORITY_DEFAULT, drainTasks, &display, nullptr);
  opened.set_value(true);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);  // runs until the process ends
}

// Starts the thread and returns at once: a thread that only hands work to the display (the
// update check's progress window) goes on while GTK opens it.
void spawn(DisplayThread& display) {
  // GTK and the engine read the bus addresses as they start; this is the last moment before.
  dropUnreachableBusAddresses();
  std::promise<bool> opened;
  display.opened = opened.get_future().share();
  std::thread thread(runDisplayThread, std::ref(display), std::move(opened));
  display.id = thread.get_id();
  thread.detach();
}

}  // namespace

bool available() {
  DisplayThread& display = displayThread();
  std::call_once(display.spawned, spawn, std::ref(display));
  return display.opened.get();
}

bool onDisplayThread() {
  DisplayThread& display = displayThread();
  return available() && std::this_thread::get_id() == display.id;
}

void post(std::function<void()> task) {
  DisplayThread& display = displayThread();
  std::call_once(display.spawned, spawn, std::ref(display));
  display.queue.post(std::move(task));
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
