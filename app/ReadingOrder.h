#pragma once

class QWidget;

namespace km::app {

// Puts the window's shown buttons in their order on screen, top to bottom and in a row in the
// reading direction, for Tab and for assistive technology, which reads a widget's children in the
// order they were made: a dialog's button box lays its buttons out by the desktop's convention, and a
// screen's buttons are made before or after the window's own.
void readButtonsInScreenOrder(QWidget* window);

}  // namespace km::app
