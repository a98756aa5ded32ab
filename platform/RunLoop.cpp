/*
 * Wraps GLib main-context sources in handles that own them. scheduleTimer and watchFd move the
 * callback to the heap, with a destroy function that deletes it. runRunLoopUntil and OwnRunLoop
 * iterate a context on the calling thread, and invokeAndWait hands work to the thread that
 * iterates one. Each handOffRelease before attaching pairs with an acquire in the callback on the
 * same address.
 */
#include "platform/RunLoop.h"

#include <glib-unix.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/ThreadAnnotations.h"

namespace km {
namespace {

// The callbacks below may be made on one thread for a context that another iterates.
template <typename F>
F& handedOver(gpointer data) {
  handOffAcquire(data);
  return *static_cast<F*>(data);
}

template <typename F>
void destroyFunction(gpointer data) {
  delete &handedOver<F>(data);
}

// The release comes before g_source_attach because the source may dispatch on another thread as
// soon as it is attached.
RunLoopSource attach(GSource* source, GMainContext* context, const void* callback) {
  handOffRelease(callback);
  g_source_attach(source, context);
  return RunLoopSource(source);
}

}  // namespace

GMainContext* currentRunLoop() {
  GMainContext* context = g_main_context_get_thread_default();
  return context ? context : g_main_context_default();
}

RunLoopSource& RunLoopSource::operator=(RunLoopSource&& other) noexcept {
  if (this != &other) {
    cancel();
    source_ = std::exchange(other.source_, nullptr);
  }
  return *this;
}

// The handle holds the reference from creation, so a timer that has removed itself is still a
// valid GSource for active(). Destroy detaches it from its context, and unref drops that
// reference.
void RunLoopSource::cancel() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

RunLoopSource scheduleTimer(std::chrono::milliseconds delay, std::function<void()> fire, GMainContext* context) {
  using Fire = std::function<void()>;
  // A negative delay is clamped to zero, e.g. -5 ms fires as soon as the context next dispatches.
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count())));
  auto* callback = new Fire(std::move(fire));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        handedOver<Fire>(data)();
        return G_SOURCE_REMOVE;
      },
      callback, destroyFunction<Fire>);
  return attach(source, context, callback);
}

RunLoopSource watchFd(int fd, GIOCondition conditions, std::function<bool(GIOCondition)> ready,
                      GMainContext* context) {
  using Ready = std::function<bool(GIOCondition)>;
  GSource* source = g_unix_fd_source_new(fd, conditions);
  auto* callback = new Ready(std::move(ready));
  g_source_set_callback(
      source,
      G_SOURCE_FUNC(+[](gint, GIOCondition condition, gpointer data) -> gboolean {
        return handedOver<Ready>(data)(condition) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      }),
      callback, destroyFunction<Ready>);
  return attach(source, context, callback);
}

bool runRunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, GMainContext* context) {
  const gint64 deadline = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  // A timer wakes the poll at the deadline even when no other source is ready.
  RunLoopSource wake = scheduleTimer(timeout, [] {}, context);
  while (!done()) {
    // At the deadline done() is asked once more, so a condition met by the last iteration still
    // counts.
    if (g_get_monotonic_time() >= deadline) return done();
    g_main_context_iteration(context, TRUE);
  }
  return true;
}

OwnRunLoop::OwnRunLoop() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }

OwnRunLoop::~OwnRunLoop() {
  // Dispatches pending sources without blocking until none is left, so cleanup left by finished
  // operations runs before the context is popped.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void invokeAndWait(GMainContext* context, const std::function<void()>& work) {
  // On the owning thread the loop cannot run while this one waits, so the work runs directly.
  if (g_main_context_is_owner(context)) {
    work();
    return;
  }
  struct Call {
    const std::function<void()>* work = nullptr;
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
  } call;
  call.work = &work;
  // Not g_main_context_invoke: it runs the work on the calling thread whenever the context happens
  // to be free, and the point is to run it on the loop's thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        handOffAcquire(c);
        (*c->work)();
        std::lock_guard lock(c->mutex);
        c->done = true;
        c->doneSignal.notify_one();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  handOffRelease(&call);
  g_source_attach(source, context);
  g_source_unref(source);
  std::unique_lock lock(call.mutex);
  call.doneSignal.wait(lock, [&] { return call.done; });
}

}  // namespace km
