// The smallest Qt Widgets program with a window: the baseline for the application's start-up.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "StartupProbe.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new QLabel("Hello"));
  StartupProbe probe(&window);
  window.show();
  return QApplication::exec();
}
