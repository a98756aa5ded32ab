#pragma once

#include <QPointer>

#include "platform/Bundle.h"

class QMenuBar;
class QWidget;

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

// Lets the window's Quit shortcut (Ctrl+Q) work in a dialog of it too: a window's shortcuts reach
// it only while that window is the active one.
void shareQuitShortcut(QWidget* dialog);

}  // namespace km::app
