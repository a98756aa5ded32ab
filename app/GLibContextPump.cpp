#include "app/GLibContextPump.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

namespace km::app {

std::unique_ptr<GLibContextPump> GLibContextPump::createIfNeeded() {
  const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher && dispatcher->inherits("QEventDispatcherGlib")) return nullptr;
  return std::make_unique<GLibContextPump>();
}

GLibContextPump::GLibContextPump(GMainContext* context) : context_(g_main_context_ref(context)) {
  // Held for good: GLib wakes a context's poll for a source attached from another thread only
  // when some thread owns the context.
  g_main_context_acquire(context_);
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, &GLibContextPump::dispatch);
  // Sources attached before the pump existed get their turn on the first pass of Qt's loop.
  timeout_.start(0);
}

GLibContextPump::~GLibContextPump() {
  notifiers_.clear();
  g_main_context_release(context_);
  g_main_context_unref(context_);
}

void GLibContextPump::dispatch() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
  watch();
}

// One prepare-query-check round without dispatching: it yields the descriptors and the timeout
// the context would poll with. Another thread attaching a source writes the context's wake-up
// descriptor, which is among them.
void GLibContextPump::watch() {
  notifiers_.clear();
  gint priority = 0;
  const bool ready = g_main_context_prepare(context_, &priority);
  gint timeout = -1;
  fds_.resize(8);
  gint count = 0;
  while ((count = g_main_context_query(context_, priority, &timeout, fds_.data(), static_cast<gint>(fds_.size()))) >
         static_cast<gint>(fds_.size())) {
    fds_.resize(static_cast<std::size_t>(count));
  }
  fds_.resize(static_cast<std::size_t>(count));
  g_main_context_check(context_, priority, fds_.data(), count);

  if (ready) timeout = 0;
  for (const GPollFD& fd : fds_) {
    const auto add = [&](QSocketNotifier::Type type) {
      auto notifier = std::make_unique<QSocketNotifier>(fd.fd, type);
      // Dispatched after the notifier's own signal: dispatching replaces the notifiers.
      connect(notifier.get(), &QSocketNotifier::activated, this, [this, raw = notifier.get()] {
        raw->setEnabled(false);
        QMetaObject::invokeMethod(this, &GLibContextPump::dispatch, Qt::QueuedConnection);
      });
      notifiers_.push_back(std::move(notifier));
    };
    if (fd.events & (G_IO_IN | G_IO_HUP | G_IO_ERR)) add(QSocketNotifier::Read);
    if (fd.events & G_IO_OUT) add(QSocketNotifier::Write);
  }
  if (timeout >= 0) {
    timeout_.start(timeout);
  } else {
    timeout_.stop();
  }
}

}  // namespace km::app
