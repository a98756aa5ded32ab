#pragma once

#include <glib.h>

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace km::app {

// Dispatches GLib's default context from Qt's event loop when that loop does not do it itself
// (a Qt built without GLib, or QT_NO_GLIB=1): the search's hand-over and its results are sources
// on that context. Watches the descriptors the context asks to poll and wakes for its next timeout.
class GLibContextPump : public QObject {
 public:
  // A pump when the running event dispatcher does not dispatch GLib's default context, else null.
  static std::unique_ptr<GLibContextPump> createIfNeeded();

  explicit GLibContextPump(GMainContext* context = g_main_context_default());
  ~GLibContextPump() override;

 private:
  void dispatch();
  void watch();

  GMainContext* context_;
  QTimer timeout_;
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
  std::vector<GPollFD> fds_;     // watched by notifiers_
  std::vector<GPollFD> polled_;  // the context's latest query
};

}  // namespace km::app
