#pragma once

#include <QPointer>

#include "platform/Bundle.h"

class QMenu;

namespace km::app {

// Gives the application menu its title and localized item titles.
class AppDelegate {
 public:
  AppDelegate(QMenu* downloaderMenu, const Bundle& bundle);
  void awakeFromNib();

 private:
  QPointer<QMenu> downloaderMenu_;
  const Bundle& bundle_;
};

}  // namespace km::app
