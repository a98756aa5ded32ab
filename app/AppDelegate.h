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

// Shows a dialog of the window with Quit in reach: the window's Quit shortcut (Ctrl+Q) works in the
// dialog too (a window's shortcuts reach it only while that window is the active one), and the
// dialog is not modal, since Qt drops the window system's close of a window that a modal dialog
// blocks. Its buttons are read in their order on screen.
void showDialog(QWidget* dialog);

}  // namespace km::app
