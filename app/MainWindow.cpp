#include "app/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>

namespace km::app {

MainWindow::MainWindow(std::shared_ptr<const Bundle> bundle, AppEnvironment environment)
    : bundle_(std::move(bundle)),
      environment_(std::move(environment)),
      pump_(GLibContextPump::createIfNeeded()),
      loader_(*bundle_) {
  if (!environment_.openUrl) environment_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (!environment_.terminate) environment_.terminate = [] { QApplication::quit(); };
  loader_.registerClass("SearchDeviceView",
                        [this](QWidget* parent) { return new SearchDeviceView(*bundle_, environment_.search, parent); });
  loader_.registerClass("DownloadFineReaderView", [this](QWidget* parent) {
    return new DownloadFineReaderView(*bundle_, environment_.openUrl, parent);
  });
}

MainWindow::~MainWindow() {
  // The controller's timing task must end before the window and the screens go.
  delete controller_;
  delete window_;
}

bool MainWindow::load() {
  window_ = qobject_cast<QMainWindow*>(loader_.loadView("MainWindow"));
  if (!window_) return false;
  const Value* name = find(bundle_->infoDictionary(), "CFBundleDisplayName");
  if (name && name->string()) {
    // The display name titles every window of the application, the sheet included.
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(*name->string()));
    window_->setWindowTitle(QString::fromStdString(*name->string()));
  }
  delegate_ = std::make_unique<AppDelegate>(window_->menuBar(), *bundle_);
  delegate_->awakeFromNib();
  connectMenu();
  controller_ = new ViewController(window_, loader_, *bundle_, environment_.period, environment_.terminate,
                                   environment_.search.probe);
  return true;
}

void MainWindow::start() {
  window_->show();
  controller_->viewDidLoad();
}

void MainWindow::connectMenu() {
  auto action = [this](const char* name) { return window_->findChild<QAction*>(name); };
  auto on = [this](QAction* item, auto slot) {
    if (item) QObject::connect(item, &QAction::triggered, window_, slot);
  };
  on(action("actionAbout"), [this] {
    QMessageBox::about(window_, window_->windowTitle(),
                       window_->windowTitle() + " " + QApplication::applicationVersion());
  });
  on(action("actionQuit"), [this] { environment_.terminate(); });
}

}  // namespace km::app
