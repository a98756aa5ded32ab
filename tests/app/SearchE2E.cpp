// The application's search against a real avahi-daemon: run inside the avahi-net fixture's client
// namespace while a supported model is published (EXPECT "download": the download screen with both
// offers after one period) or while nothing is (EXPECT "not-found": the sheet after two periods).
// Prints what the screen says (the devices found, or the sheet's text) for the calling script to check.
// With "quit", File > Quit is chosen 1 s into the search, and the program ends as the application
// does, so that the calling script can time how long the process takes to go.
// Usage: app_search_e2e download|not-found|quit
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "app/DownloadFineReaderView.h"
#include "app/MainWindow.h"

namespace {

int quitDuringSearch(const std::shared_ptr<const km::Bundle>& bundle) {
  using namespace km::app;
  {
    MainWindow main(bundle, {{}, [](const QUrl&) { return true; }, std::chrono::seconds(1), {}});
    if (!main.load()) return 1;
    main.start();
    QTimer::singleShot(1000, [&main] {
      std::printf("quit\n");
      std::fflush(stdout);
      main.window()->findChild<QAction*>("actionQuit")->trigger();
    });
    QApplication::exec();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2 || (std::strcmp(argv[1], "download") != 0 && std::strcmp(argv[1], "not-found") != 0 &&
                    std::strcmp(argv[1], "quit") != 0)) {
    std::fprintf(stderr, "usage: app_search_e2e download|not-found|quit\n");
    return 64;
  }
  const bool expectDownload = std::strcmp(argv[1], "download") == 0;
  using namespace km::app;
  // The shipped resources: Info.plist names the service type, ModelInfo.plist the supported models.
  const auto bundle = std::make_shared<const km::Bundle>(KM_APP_RESOURCES, std::vector<std::string>{"en"});
  if (std::strcmp(argv[1], "quit") == 0) return quitDuringSearch(bundle);
  MainWindow main(bundle, {{}, [](const QUrl&) { return true; }, std::chrono::seconds(1), [] {}});
  if (!main.load()) return 1;
  QSignalSpy decided(main.controller(), &ViewController::searchFinished);
  main.start();
  if (!decided.wait(30000)) {
    std::fprintf(stderr, "FAIL: no decision\n");
    return 1;
  }
  const bool found = decided.first().at(0).toBool();
  const int periods = decided.first().at(1).toInt();
  std::printf("decision: %s after %d period(s)\n", found ? "download" : "not found", periods);
  if (expectDownload) {
    auto* download = main.window()->findChild<DownloadFineReaderView*>();
    const bool both = download && download->findChild<QPushButton*>("proDownloadBtn")->isVisible() &&
                      download->findChild<QPushButton*>("sprintDownloadBtn")->isVisible();
    if (download) std::printf("found: %s\n", qPrintable(download->findChild<QLabel*>("foundText")->text()));
    if (!found || periods != 1 || !both) {
      std::fprintf(stderr, "FAIL: expected the download screen with both offers after one period\n");
      return 1;
    }
  } else if (found || periods != 2 || !main.controller()->alertSheet()) {
    std::fprintf(stderr, "FAIL: expected the not-found sheet after two periods\n");
    return 1;
  } else {
    std::printf("sheet: %s\n", qPrintable(main.controller()->alertSheet()->informativeText()));
  }
  std::printf("PASS\n");
  return 0;
}
