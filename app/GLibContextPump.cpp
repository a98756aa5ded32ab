#include "app/GLibContextPump.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <algorithm>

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
  // GLib wakes the owner's poll only for a source attached from another thread: one that this
  // thread attaches itself (a result it posts to itself) is seen when Qt's loop is about to block.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &GLibContextPump::watch);
  }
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
// descriptor, which is among them. Runs before each wait of Qt's loop, so the notifiers are only
// made anew when the descriptors change.
void GLibContextPump::watch() {
  gint priority = 0;
  const bool ready = g_main_context_prepare(context_, &priority);
  gint timeout = -1;
  polled_.resize(std::max<std::size_t>(polled_.size(), 8));
  gint count = 0;
  while ((count = g_main_context_query(context_, priority, &timeout, polled_.data(), static_cast<gint>(polled_.size()))) >
         static_cast<gint>(polled_.size())) {
    polled_.resize(static_cast<std::size_t>(count));
  }
  polled_.resize(static_cast<std::size_t>(count));
  g_main_context_check(context_, priority, polled_.data(), count);

  const bool same = std::equal(polled_.begin(), polled_.end(), fds_.begin(), fds_.end(),
                               [](const GPollFD& a, const GPollFD& b) { return a.fd == b.fd && a.events == b.events; });
  if (same) {
    for (const auto& notifier : notifiers_) notifier->setEnabled(true);
  } else {
    fds_ = polled_;
    notifiers_.clear();
    for (const GPollFD& fd : fds_) {
      const auto add = [&](QSocketNotifier::Type type) {
        auto notifier = std::make_unique<QSocketNotifier>(fd.fd, type);
        // Dispatched after the notifier's own signal: dispatching may replace the notifiers.
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, raw = notifier.get()] {
          raw->setEnabled(false);
          QMetaObject::invokeMethod(this, &GLibContextPump::dispatch, Qt::QueuedConnection);
        });
        notifiers_.push_back(std::move(notifier));
      };
      if (fd.events & (G_IO_IN | G_IO_HUP | G_IO_ERR)) add(QSocketNotifier::Read);
      if (fd.events & G_IO_OUT) add(QSocketNotifier::Write);
    }
  }
  if (ready) timeout = 0;
  if (timeout >= 0) {
    timeout_.start(timeout);
  } else {
    timeout_.stop();
  }
}

}  // namespace km::app
