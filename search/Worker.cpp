#include "search/Worker.h"

#include "platform/ThreadAnnotations.h"

namespace km::search {

void postTo(GMainContext* context, std::function<void()> work) {
  using Work = std::function<void()>;
  auto* handedOff = new Work(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        handOffAcquire(data);
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      handedOff,
      [](gpointer data) {
        // Also reached without a dispatch, when the context goes with the work still queued.
        handOffAcquire(data);
        delete static_cast<Work*>(data);
      });
  handOffRelease(handedOff);
  g_source_attach(source, context);
  g_source_unref(source);
}

Worker::Worker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([context = context_, loop = loop_] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    // Sources that the finished work left behind (a connection's answers in flight) run now.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  });
}

Worker::~Worker() {
  // Queued behind the work already posted, so that all of it runs first.
  postTo(context_, [loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void Worker::post(std::function<void()> work) { postTo(context_, std::move(work)); }

}  // namespace km::search
