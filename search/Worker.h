#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace km::search {

// A thread with a GLib main context of its own, pushed as its thread-default context, so that
// everything the library schedules "on the current run loop" from work run here (D-Bus traffic,
// libusb's descriptors, timers) is dispatched on this thread and never on the caller's.
class Worker {
 public:
  Worker();
  // Lets the thread run the work already posted, then joins it. Work there must end when stopped:
  // device requests and network waits watch their stop tokens, so the join is short.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs work on the worker's thread, after the work posted before it.
  void post(std::function<void()> work);
  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// Runs work on the thread that iterates context, later; never on the calling thread.
void postTo(GMainContext* context, std::function<void()> work);

}  // namespace km::search
