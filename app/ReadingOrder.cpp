#include "app/ReadingOrder.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace km::app {

void readButtonsInScreenOrder(QWidget* window) {
  // Their places once the layouts that wait have run, as the next frame would show them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QList<QAbstractButton*> buttons;
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(window) && button->window() == window) buttons << button;
  }
  const bool rightToLeft = window->layoutDirection() == Qt::RightToLeft;
  std::stable_sort(buttons.begin(), buttons.end(), [window, rightToLeft](QAbstractButton* a, QAbstractButton* b) {
    const QRect first(a->mapTo(window, QPoint()), a->size()), second(b->mapTo(window, QPoint()), b->size());
    // Buttons whose heights overlap are one row.
    if (first.bottom() < second.top() || second.bottom() < first.top()) return first.top() < second.top();
    return rightToLeft ? first.right() > second.right() : first.left() < second.left();
  });
  // Raising a widget moves it to the end of its parent's children, the order read out.
  for (QAbstractButton* button : buttons) button->raise();
  for (qsizetype i = 1; i < buttons.size(); ++i) QWidget::setTabOrder(buttons[i - 1], buttons[i]);
}

}  // namespace km::app

