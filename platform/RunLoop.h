#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <utility>

namespace km {

// The calling thread's run loop: its thread-default GLib main context, or the global default
// context when none was pushed (the main thread, whose context the toolkit's loop dispatches).
GMainContext* currentRunLoop();

// Owns a source attached to a run loop; destroying the handle detaches the source, so a callback
// never outlives the object that scheduled it.
class RunLoopSource {
 public:
  RunLoopSource() = default;
  explicit RunLoopSource(GSource* attached) : source_(attached) {}
  RunLoopSource(RunLoopSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  RunLoopSource& operator=(RunLoopSource&& other) noexcept;
  RunLoopSource(const RunLoopSource&) = delete;
  RunLoopSource& operator=(const RunLoopSource&) = delete;
  ~RunLoopSource() { cancel(); }

  // Attached and not yet finished (a one-shot timer that fired is finished).
  bool active() const { return source_ && !g_source_is_destroyed(source_); }
  void cancel();

 private:
  GSource* source_ = nullptr;
};

// One-shot timer.
RunLoopSource scheduleTimer(std::chrono::milliseconds delay, std::function<void()> fire,
                            GMainContext* context = currentRunLoop());

// Calls ready with the condition seen while fd has one of the conditions; ready returns false
// to stop watching.
RunLoopSource watchFd(int fd, GIOCondition conditions, std::function<bool(GIOCondition)> ready,
                      GMainContext* context = currentRunLoop());

// Iterates the context on the calling thread until done() is true or the timeout passes;
// returns done(). The calling thread must be able to acquire the context.
bool runRunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                     GMainContext* context = currentRunLoop());

// A run loop of the calling thread's own while it lives: a blocking call runs its operations here,
// so that nothing of a shared loop runs while it waits and nothing of the call is left on one
// afterwards. Operations started on it end before it does; what they left to clean up (a connection
// let go) runs when it goes.
class OwnRunLoop {
 public:
  OwnRunLoop();
  ~OwnRunLoop();
  OwnRunLoop(const OwnRunLoop&) = delete;
  OwnRunLoop& operator=(const OwnRunLoop&) = delete;

  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
};

// Runs work on the thread that iterates context and waits until it has run. Called on that
// thread itself, it runs work at once.
void invokeAndWait(GMainContext* context, const std::function<void()>& work);

}  // namespace km
