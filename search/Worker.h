#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace km::search {

// A thread with a GLib main context of its own, pushed as its thread-default context, so that
// everything the library schedules "on the current run loop" from work run here (D-Bus traffic,
// libusb's descriptors, timers) is dispatched on this thread and never on the caller's.
class Worker {
 public:
  Worker();
  // Lets the thread run the work already posted and then end, without waiting for it: work there
  // may wait on a slow device, and the caller's thread must not.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs work on the worker's thread, after the work posted before it.
  void post(std::function<void()> work);
  GMainContext* context() const { return context_; }

  // Waits until the thread of every worker made so far has ended, or timeout has passed; whether
  // they all have. A program calls it before it exits, so that no work runs while the process
  // takes its globals down.
  static bool waitForAll(std::chrono::milliseconds timeout);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// For a program about to return status from main: waits up to grace for every worker to end and,
// when one is still held by a device, ends the process at once with status, rather than take the
// process's globals down under that worker.
int exitStatusAfterWorkers(int status, std::chrono::milliseconds grace = std::chrono::milliseconds(400));

// Runs work on the thread that iterates context, later; never on the calling thread.
void postTo(GMainContext* context, std::function<void()> work);

}  // namespace km::search
