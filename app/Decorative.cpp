#include "app/Decorative.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace km::app {
namespace {

class DecorationAccessible : public QAccessibleWidget {
 public:
  explicit DecorationAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Separator) {}
  // Screen readers skip what is invisible to them.
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }
};

QAccessibleInterface* decorationFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType() || !object->property("decorative").toBool()) return nullptr;
  return new DecorationAccessible(static_cast<QWidget*>(object));
}

}  // namespace

void hideDecorationFromAssistiveTechnology() {
  // Once per process: the factories stay installed, and each is asked for every object.
  static const bool installed = [] {
    QAccessible::installFactory(decorationFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace km::app
