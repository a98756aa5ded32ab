// The application started as main() starts it, ending at its first shown window.
#include <QApplication>

#include "StartupProbe.h"
#include "app/MainWindow.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("kmsearch");
  km::app::MainWindow main(km::Bundle::main(), {});
  if (!main.load()) return 1;
  StartupProbe probe(main.window());
  main.start();
  return QApplication::exec();
}
