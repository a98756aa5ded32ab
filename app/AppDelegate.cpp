#include "app/AppDelegate.h"

#include <QAction>
#include <QMenu>

#include "app/Localized.h"

namespace km::app {
namespace {

struct MenuItem {
  const char* title;  // as stored in the interface file
  const char* key;
};
constexpr MenuItem kMenuItems[] = {
    {"About", "APP_MENU_ABOUT"},      {"Hide", "APP_MENU_HIDE"}, {"Hide Others", "APP_MENU_HIDEOHTERS"},
    {"Show All", "APP_MENU_SHOWALL"}, {"Quit", "APP_MENU_QUIT"},
};

QAction* itemWithTitle(QMenu* menu, const QString& title) {
  for (QAction* action : menu->actions()) {
    if (action->text() == title) return action;
  }
  return nullptr;
}

}  // namespace

AppDelegate::AppDelegate(QMenu* downloaderMenu, const Bundle& bundle) : downloaderMenu_(downloaderMenu), bundle_(bundle) {}

void AppDelegate::awakeFromNib() {
  if (!downloaderMenu_) return;
  const Value* name = find(bundle_.infoDictionary(), "CFBundleDisplayName");
  downloaderMenu_->setTitle(name && name->string() ? QString::fromStdString(*name->string()) : QString());
  for (const auto& item : kMenuItems) {
    // The English title is the fallback: an untranslated item keeps a readable title, not its key.
    if (QAction* action = itemWithTitle(downloaderMenu_, item.title)) {
      action->setText(localized(bundle_, item.key, item.title));
    }
  }
}

}  // namespace km::app
