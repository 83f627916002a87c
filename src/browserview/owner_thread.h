#pragma once
// A browser view and its call dispatcher belong to the thread that made them; the operations
// that touch the window, the page or the table of bound functions must run there. The check
// below makes a call from another thread end the process at the call, with the operation's name,
// instead of a race that shows much later somewhere else.
//
// It is compiled in where VESK_CHECK_OWNER_THREAD is 1: by default in builds without NDEBUG
// (debug builds). The build also sets it for one test target, whose test calls a view from a
// foreign thread.

#include <thread>

#ifndef VESK_CHECK_OWNER_THREAD
#ifdef NDEBUG
#define VESK_CHECK_OWNER_THREAD 0
#else
#define VESK_CHECK_OWNER_THREAD 1
#endif
#endif

namespace browserview {

class OwnerThread {
 public:
  // Owned by the calling thread.
  OwnerThread() : id_(std::this_thread::get_id()) {}

  bool isCurrent() const { return std::this_thread::get_id() == id_; }

  // When the check is compiled in and this is not the owner thread: writes
  // "<operation> called on a thread that does not own it" to the log and the standard error
  // stream and ends the process abnormally. Otherwise nothing.
  void check(const char* operation) const {
#if VESK_CHECK_OWNER_THREAD
    if (!isCurrent()) failed(operation);
#else
    (void)operation;
#endif
  }

 private:
  [[noreturn]] static void failed(const char* operation);

  std::thread::id id_;
};

}  // namespace browserview
