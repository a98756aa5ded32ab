#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

#include "app/MainWindow.h"
#include "search/Worker.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("kmsearch");
  QApplication::setApplicationVersion(KM_VERSION);
  QApplication::setDesktopFileName("kmsearch");
  // Qt's own texts in the standard dialogs ("Show Details..." on the sheet) in the user's language,
  // when the distribution's Qt translations are installed.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTexts);
  }
  int status = 1;
  {
    km::app::MainWindow main(km::Bundle::main(), {});
    if (!main.load()) {
      std::fprintf(stderr, "kmsearch: cannot load the main window from %s\n",
                   km::Bundle::main()->resourceDirectory().c_str());
      return 1;
    }
    main.start();
    status = QApplication::exec();
  }
  // The window's search is being taken down on its worker.
  return km::search::exitStatusAfterWorkers(status);
}
