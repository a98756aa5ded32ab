#include "app/AppDelegate.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "app/Localized.h"
#include "app/ReadingOrder.h"

namespace km::app {
namespace {

struct MenuTitle {
  const char* objectName;
  const char* key;
  const char* english;  // an untranslated title stays readable, not its key
};
constexpr MenuTitle kMenus[] = {{"fileMenu", "MENU_FILE", "&File"}, {"helpMenu", "MENU_HELP", "&Help"}};
constexpr MenuTitle kItems[] = {{"actionQuit", "APP_MENU_QUIT", "&Quit"}, {"actionAbout", "APP_MENU_ABOUT", "&About"}};

}  // namespace

AppDelegate::AppDelegate(QMenuBar* menuBar, const Bundle& bundle) : menuBar_(menuBar), bundle_(bundle) {}

void AppDelegate::awakeFromNib() {
  if (!menuBar_) return;
  for (const auto& menu : kMenus) {
    if (auto* found = menuBar_->findChild<QMenu*>(menu.objectName)) {
      found->setTitle(localized(bundle_, menu.key, menu.english));
    }
  }
  // The actions belong to the window, the menu bar's parent.
  for (const auto& item : kItems) {
    if (auto* found = menuBar_->parent()->findChild<QAction*>(item.objectName)) {
      found->setText(localized(bundle_, item.key, item.english));
    }
  }
}

void showDialog(QWidget* dialog) {
  dialog->setWindowModality(Qt::NonModal);
  QWidget* window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
  if (auto* quit = window ? window->findChild<QAction*>("actionQuit") : nullptr) dialog->addAction(quit);
  dialog->show();
  // A window system need not activate a dialog that is not modal; it is what the user works in now.
  dialog->activateWindow();
  readButtonsInScreenOrder(dialog);
}

}  // namespace km::app
