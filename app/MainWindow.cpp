#include "app/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>

#include "app/Decorative.h"
#include "app/Localized.h"

namespace km::app {

MainWindow::MainWindow(std::shared_ptr<const Bundle> bundle, AppEnvironment environment)
    : bundle_(std::move(bundle)),
      environment_(std::move(environment)),
      pump_(GLibContextPump::createIfNeeded()),
      loader_(*bundle_) {
  if (!environment_.openUrl) environment_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // Not QApplication::quit(), which first closes every window: the sheet takes being closed as Retry.
  if (!environment_.terminate) environment_.terminate = [] { QCoreApplication::exit(0); };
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
  QCoreApplication::removeTranslator(&qtTexts_);
}

bool MainWindow::load() {
  loadQtTranslations();
  hideDecorationFromAssistiveTechnology();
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
                                   environment_.search.probe, environment_.search.rangeSweep);
  // Looking the icon up in the desktop's theme and handing every size to the window system takes
  // longer than anything else the first frame needs; the window system takes it as well a moment later.
  QObject::connect(controller_, &ViewController::firstFrameShown, window_, [this] { setWindowIcon(); });
  return true;
}

void MainWindow::setWindowIcon() {
  // The theme's icon where the desktop has one, else the one built in (:/icons/<size>/kmsearch.png),
  // which is decoded as it is added: only when there is no theme icon.
  QIcon icon = QIcon::fromTheme("kmsearch");
  if (icon.isNull()) {
    for (const QString& size : QDir(":/icons").entryList()) icon.addFile(":/icons/" + size + "/kmsearch.png");
  }
  QApplication::setWindowIcon(icon);
}

void MainWindow::start() {
  // The search screen is in the first frame; the search itself starts after it.
  controller_->viewDidLoad();
  window_->show();
}

void MainWindow::connectMenu() {
  auto action = [this](const char* name) { return window_->findChild<QAction*>(name); };
  auto on = [this](QAction* item, auto slot) {
    if (item) QObject::connect(item, &QAction::triggered, window_, slot);
  };
  on(action("actionAbout"), [this] { showAbout(); });
  on(action("actionQuit"), [this] { environment_.terminate(); });
}

void MainWindow::showAbout() {
  if (about_) {
    about_->activateWindow();
    return;
  }
  // As QMessageBox::about lays it out, but shown rather than run in an event loop of its own, which
  // would hold the window's Quit until it closed.
  auto* box = new QMessageBox(QMessageBox::NoIcon, window_->windowTitle(), aboutText(), QMessageBox::Ok, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  const QIcon icon = box->windowIcon();
  box->setIconPixmap(icon.pixmap(icon.actualSize(QSize(64, 64))));
  about_ = box;
  showDialog(box);
}

QString MainWindow::aboutText() const {
  const Value* site = find(bundle_->infoDictionary(), "KMWebSite");
  const QString address = site && site->string() ? QString::fromStdString(*site->string()) : QString();
  QString text = "<h3>" + window_->windowTitle().toHtmlEscaped() + "</h3>";
  for (const QString& paragraph :
       {localized(*bundle_, "ABOUT_DESCRIPTION"), localized(*bundle_, "ABOUT_VERSION").arg(QApplication::applicationVersion()),
        localized(*bundle_, "ABOUT_LICENSE")}) {
    text += "<p>" + paragraph.toHtmlEscaped() + "</p>";
  }
  if (!address.isEmpty()) {
    const QString link = QString("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped());
    text += "<p>" + localized(*bundle_, "ABOUT_WEBSITE").toHtmlEscaped().arg(link) + "</p>";
  }
  return text;
}

void MainWindow::loadQtTranslations() {
  // Qt's own texts ("Show Details..." on the sheet) in the language of the application's texts, and
  // only in that one: with no catalogue of ours for the user's language the window is in English,
  // and a Qt button in that language would be the only one.
  const std::string& language = bundle_->language();
  if (language.empty()) return;
  if (qtTexts_.load(QString::fromStdString("qtbase_" + language), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&qtTexts_);
  }
}

}  // namespace km::app
