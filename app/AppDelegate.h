#pragma once

#include <QPointer>

#include "platform/Bundle.h"

class QMenuBar;

namespace km::app {

// Gives the menu bar's menus (File, Help) and their items their localized titles.
class AppDelegate {
 public:
  AppDelegate(QMenuBar* menuBar, const Bundle& bundle);
  void awakeFromNib();

 private:
  QPointer<QMenuBar> menuBar_;
  const Bundle& bundle_;
};

}  // namespace km::app
