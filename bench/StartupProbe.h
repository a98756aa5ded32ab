#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>

// Ends the program as soon as the window has been shown on screen (its first expose), so that the
// whole process's run time is the time to the first shown window.
class StartupProbe : public QObject {
 public:
  explicit StartupProbe(QWidget* window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose || event->type() == QEvent::Paint) {
      std::printf("shown\n");
      std::fflush(stdout);
      QCoreApplication::exit(0);
    }
    return QObject::eventFilter(watched, event);
  }
};
