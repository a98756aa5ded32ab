#include <QApplication>

#include <cstdio>

#include "app/MainWindow.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("kmsearch");
  QApplication::setApplicationVersion(KM_VERSION);
  QApplication::setDesktopFileName("kmsearch");
  km::app::MainWindow main(km::Bundle::main(), {});
  if (!main.load()) {
    std::fprintf(stderr, "kmsearch: cannot load the main window from %s\n",
                 km::Bundle::main()->resourceDirectory().c_str());
    return 1;
  }
  main.start();
  return QApplication::exec();
}
