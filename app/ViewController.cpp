#include "app/ViewController.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include "app/DownloadFineReaderView.h"
#include "app/Localized.h"
#include "search/ModelInfo.h"
#include "app/SearchDeviceView.h"
#include "platform/RunLoop.h"

namespace km::app {

ViewController::ViewController(QMainWindow* window, InterfaceLoader& loader, const Bundle& bundle,
                               std::chrono::milliseconds period, std::function<void()> terminate)
    : QObject(window),
      window_(window),
      loader_(loader),
      bundle_(bundle),
      period_(period),
      terminate_(std::move(terminate)) {
  mainView_ = window->findChild<QWidget*>("mainView");
  closeButton_ = window->findChild<QPushButton*>("closeButton");
  if (closeButton_) connect(closeButton_, &QPushButton::clicked, this, &ViewController::clickCloseButton);
}

ViewController::~ViewController() {
  timer_.reset();
  // A search screen taken out of the window is still ours (the download screen replaced it).
  if (searchDeviceViewController_ && !searchDeviceViewController_->parent()) delete searchDeviceViewController_;
}

void ViewController::viewDidLoad() {
  {
    std::lock_guard lock(screenMutex_);
    searchDeviceViewController_ = nullptr;
  }
  if (closeButton_) closeButton_->setText(localized(bundle_, "BTN_CLOSE"));
  showSearchDeviceView();
}

SearchDeviceView* ViewController::searchDeviceViewController() const {
  std::lock_guard lock(screenMutex_);
  return searchDeviceViewController_;
}

void ViewController::showSearchDeviceView() {
  // The previous search's task has handed over already.
  timer_.reset();
  auto* screen = qobject_cast<SearchDeviceView*>(loadView("SearchDeviceView"));
  QPointer<SearchDeviceView> previous;
  {
    std::lock_guard lock(screenMutex_);
    previous = searchDeviceViewController_;
    searchDeviceViewController_ = screen;
  }
  replaceMainView({}, screen);
  if (previous && previous != screen) previous->deleteLater();
  if (screen) screen->startBrowsing();
  showProgress(screen, period_);
}

QWidget* ViewController::loadView(const QString& name) { return loader_.loadView(name); }

void ViewController::replaceMainView(const QString& name, QWidget* view) {
  if (!mainView_) return;
  const auto children = mainView_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    child->hide();
    child->setParent(nullptr);
    // The current search screen lives on with the controller; anything else goes.
    if (child != searchDeviceViewController()) child->deleteLater();
  }
  if (!view && !name.isEmpty()) view = loadView(name);
  const QSize size = view ? view->size() : QSize(0, 0);
  mainView_->setFixedSize(size);
  if (view) {
    view->setParent(mainView_);
    view->move(0, 0);
    view->show();
  }
}

void ViewController::showProgress(SearchDeviceView* screen, std::chrono::milliseconds period) {
  if (screen) screen->progressON(true);
  if (closeButton_) closeButton_->setEnabled(false);
  timer_ = std::make_unique<search::SearchTimer>(
      period,
      [this] {
        std::lock_guard lock(screenMutex_);
        return searchDeviceViewController_ ? searchDeviceViewController_->connectedModelCount() : 0;
      },
      [this, given = QPointer<SearchDeviceView>(screen)](int periods) { finishSearch(given, periods); });
}

void ViewController::finishSearch(SearchDeviceView* given, int periods) {
  SearchDeviceView* current = searchDeviceViewController();
  if (current) current->stopBrowsing();
  if (given) given->progressON(false);
  const std::vector<std::string> found = current ? current->connectedModelList() : std::vector<std::string>();
  if (found.empty()) {
    showListAlertSheet();
    emit searchFinished(false, periods);
    return;
  }
  // Only a search screen that is still on display gives way to the download screen.
  const auto children = mainView_ ? mainView_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                                  : QList<QWidget*>();
  if (!children.isEmpty() && children.first()->metaObject() == &SearchDeviceView::staticMetaObject) {
    showDownloadFineReaderView(found);
  }
  emit searchFinished(true, periods);
}

void ViewController::showDownloadFineReaderView(const std::vector<std::string>& models) {
  auto* screen = qobject_cast<DownloadFineReaderView*>(loadView("DownloadFineReaderView"));
  replaceMainView({}, screen);
  const search::Editions editions = search::editionsForModels(models, bundle_);
  if (screen) screen->setProFlag(editions.pro, editions.sprint);
  if (closeButton_) closeButton_->setEnabled(true);
}

void ViewController::showListAlertSheet() {
  auto* alert = new QMessageBox(window_);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(QMessageBox::Information);
  alert->setWindowModality(Qt::WindowModal);
  alert->setText(localized(bundle_, "TITLE_NOTFOUND"));
  alert->setInformativeText(localized(bundle_, "NOTFOUND_CHECK1") + localized(bundle_, "NOTFOUND_CHECK2") +
                            localized(bundle_, "NOTFOUND_RETRY"));
  QPushButton* retry = alert->addButton(localized(bundle_, "BTN_RETRY"), QMessageBox::AcceptRole);
  QPushButton* cancel = alert->addButton(localized(bundle_, "BTN_CANCEL"), QMessageBox::RejectRole);
  alert->setDefaultButton(retry);
  alert->setEscapeButton(cancel);
  connect(alert, &QMessageBox::finished, this, [this, alert, retry, cancel] {
    const QAbstractButton* clicked = alert->clickedButton();
    const int result = clicked == retry ? kAlertFirstButtonReturn : clicked == cancel ? kAlertSecondButtonReturn : 0;
    if (result == kAlertFirstButtonReturn) {
      showSearchDeviceView();
    } else if (result == kAlertSecondButtonReturn) {
      terminate_();
    }
  });
  alert_ = alert;
  alert->open();
}

void ViewController::clickCloseButton() { terminate_(); }

}  // namespace km::app
