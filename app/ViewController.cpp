#include "app/ViewController.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/AddressDialog.h"
#include "app/AppDelegate.h"
#include "app/DownloadFineReaderView.h"
#include "app/Localized.h"
#include "app/ReadingOrder.h"
#include "search/Addresses.h"
#include "search/ModelInfo.h"
#include "app/SearchDeviceView.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace km::app {
namespace {

// A paragraph per problem of each source that could not search, from the message catalogue: what
// went wrong and what to do. What a working source left out stays off the sheet (kmdev tells it).
QString sourceProblems(const Bundle& bundle, const std::vector<search::SourceStatus>& sources) {
  QString text;
  for (const auto& source : sources) {
    if (source.working()) continue;
    for (const auto& problem : source.problems) {
      text += QString::fromStdString(search::problemText(bundle, problem)) + "\n\n";
    }
  }
  return text;
}

// The commands that a text quotes for copying (“…”, „…“).
const QRegularExpression& quotedCommand() {
  static const QRegularExpression quoted(QStringLiteral("[“„]([^“”„]+)[”“]"));
  return quoted;
}

// The text with each command it quotes kept on one line: a break at a command's hyphen or space
// reads as two commands. Copy Command copies them as they are.
QString unbreakableCommands(QString text) {
  for (auto it = quotedCommand().globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    QString command = match.captured(1);
    command.replace(' ', QChar(0x00A0)).replace('-', QChar(0x2011));
    text.replace(match.capturedStart(1), match.capturedLength(1), command);  // as long as before
  }
  return text;
}

// The sheet's details: the devices seen that the model table does not support, the devices asked at
// their remembered addresses, and how each device asked at its address failed, in the probe's words.
QString sheetDetails(const Bundle& bundle, const std::vector<search::SourceStatus>& sources,
                     const std::vector<search::RememberedAddress>& remembered) {
  QStringList parts;
  QStringList unsupported;
  for (const auto& source : sources) {
    for (const auto& device : source.seen) {
      if (!device.supported) unsupported << QString::fromStdString("• " + device.maker + " " + device.model);
    }
  }
  if (!unsupported.isEmpty()) parts << localized(bundle, "NOTFOUND_SEEN") + "\n" + unsupported.join('\n');
  QStringList asked;
  for (const auto& device : remembered) {
    const QString address = QString::fromStdString(device.address);
    asked << "• " + (device.model.empty() ? address
                                          : localized(bundle, "REMEMBERED_DEVICE")
                                                .arg(address, QString::fromStdString(device.model)));
  }
  if (!asked.isEmpty()) parts << localized(bundle, "REMEMBERED_ASKED") + "\n" + asked.join('\n');
  QStringList failures;
  for (const auto& source : sources) {
    for (const auto& problem : source.problems) {
      const bool asked = problem.kind == search::SourceProblemKind::AddressSilent ||
                         problem.kind == search::SourceProblemKind::AddressUnknown;
      if (asked && !problem.detail.empty()) failures << QString::fromStdString("• " + problem.subject + ": " + problem.detail);
    }
  }
  if (!failures.isEmpty()) parts << localized(bundle, "NOTFOUND_DETAILS") + "\n" + failures.join('\n');
  return parts.join("\n\n");
}

// The remembered device that the sheet offers to forget: one silent for searches running first, else
// one silent in this search.
std::optional<std::string> forgettable(const std::vector<search::SourceStatus>& sources,
                                       const std::vector<search::RememberedAddress>& remembered) {
  std::optional<std::string> first;
  for (const auto& source : sources) {
    if (source.kind != search::SourceKind::Address) continue;
    for (const auto& problem : source.problems) {
      const auto known = std::find_if(remembered.begin(), remembered.end(), [&](const auto& device) {
        return search::sameAddress(device.address, problem.subject);
      });
      if (known == remembered.end()) continue;
      if (problem.kind == search::SourceProblemKind::AddressForgettable) return known->address;
      if (!first) first = known->address;
    }
  }
  return first;
}

// The sources without what they said of a device that is no longer asked.
std::vector<search::SourceStatus> without(std::vector<search::SourceStatus> sources, const std::string& address) {
  for (auto& source : sources) {
    if (source.kind != search::SourceKind::Address) continue;
    std::erase_if(source.problems, [&](const search::SourceProblem& p) { return search::sameAddress(p.subject, address); });
  }
  return sources;
}

}  // namespace

ViewController::ViewController(QMainWindow* window, InterfaceLoader& loader, const Bundle& bundle,
                               std::chrono::milliseconds period, std::function<void()> terminate,
                               search::AddressProbe probe, std::optional<KMSweepOptions> sweep)
    : QObject(window),
      window_(window),
      loader_(loader),
      bundle_(bundle),
      period_(period),
      terminate_(std::move(terminate)),
      probe_(std::move(probe)),
      sweep_(sweep),
      remembered_(search::rememberedAddressesPath()) {
  mainView_ = window->findChild<QWidget*>("mainView");
  if (mainView_) {
    // Screens fill the area and lay themselves out for the font; the area starts at a size in
    // characters, so every screen has room for its text without the window jumping between them.
    auto* layout = new QVBoxLayout(mainView_);
    layout->setContentsMargins(0, 0, 0, 0);
    const QFontMetrics metrics = mainView_->fontMetrics();
    mainView_->setMinimumSize(metrics.averageCharWidth() * 64, metrics.lineSpacing() * 12);
    baseMinimumHeight_ = mainView_->minimumHeight();
    mainView_->installEventFilter(this);
  }
  loader_.registerClass("RangeDialog", [this](QWidget* parent) {
    return new RangeDialog(bundle_, probe_, sweep_.value_or(search::rangeSweepOptions(bundle_)),
                           search::ModelInfo::getModelNameList(bundle_), remembered_, parent ? parent : window_.data());
  });
  loader_.registerClass("AddressDialog", [this](QWidget* parent) {
    return new AddressDialog(bundle_, probe_, search::ModelInfo::getModelNameList(bundle_), remembered_,
                             parent ? parent : window_.data());
  });
  closeButton_ = window->findChild<QPushButton*>("closeButton");
  if (closeButton_) connect(closeButton_, &QPushButton::clicked, this, &ViewController::clickCloseButton);
  searchAgainButton_ = window->findChild<QPushButton*>("searchAgainButton");
  if (searchAgainButton_) {
    connect(searchAgainButton_, &QPushButton::clicked, this, &ViewController::showSearchDeviceView);
  }
  // Closing the window quits as Close does, and Enter that no focused button took reaches it.
  window->installEventFilter(this);
}

ViewController::~ViewController() {
  delete tallest_;
  // A search screen taken out of the window is still ours (the download screen replaced it).
  if (searchDeviceViewController_ && !searchDeviceViewController_->parent()) delete searchDeviceViewController_;
}

void ViewController::viewDidLoad() {
  searchDeviceViewController_ = nullptr;
  if (closeButton_) closeButton_->setText(localized(bundle_, "BTN_CLOSE"));
  if (searchAgainButton_) searchAgainButton_->setText(localized(bundle_, "BTN_SEARCH_AGAIN"));
  if (auto* tallest = qobject_cast<DownloadFineReaderView*>(loadView("DownloadFineReaderView"))) {
    tallest->setParent(nullptr);
    tallest->setFont(window_->font());
    tallest->setProFlag(true, true);
    // The two longest names of the model table, named without an edition.
    std::vector<std::string> names = search::ModelInfo::getModelNameList(bundle_).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    names.resize(std::min<std::size_t>(names.size(), 2));
    tallest->setFoundModels(names, false);
    tallest->setRemembered(remembered_ ? search::rememberedAddresses(*remembered_)
                                       : std::vector<search::RememberedAddress>(),
                           [](const std::string&) {});
    // Counted by its layout as if shown: a child that was never shown counts as hidden.
    for (QWidget* child : tallest->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->setVisible(true);
    }
    tallest_ = tallest;
  }
  showSearchDeviceView();
  // A window that is never painted (started minimised, a compositor that holds it back) still searches.
  QTimer::singleShot(kFirstFrameWait, this, &ViewController::afterFirstFrame);
}

SearchDeviceView* ViewController::searchDeviceViewController() const { return searchDeviceViewController_; }

void ViewController::showSearchDeviceView() {
  auto* screen = qobject_cast<SearchDeviceView*>(loadView("SearchDeviceView"));
  const QPointer<SearchDeviceView> previous = std::exchange(searchDeviceViewController_, screen);
  replaceMainView({}, screen);
  if (searchAgainButton_) searchAgainButton_->hide();
  setDefaultButton(nullptr);
  if (previous && previous != screen) previous->deleteLater();
  if (screen) screen->progressON(true);
  if (closeButton_) closeButton_->setEnabled(false);
  if (framed_) {
    startSearch(screen);
  } else {
    waitingForFrame_ = screen;
  }
}

void ViewController::afterFirstFrame() {
  if (framed_) return;
  framed_ = true;
  emit firstFrameShown();
  if (auto waiting = std::exchange(waitingForFrame_, std::nullopt)) startSearch(*waiting);
}

// The search's period counts from here.
void ViewController::startSearch(SearchDeviceView* screen) {
  if (!screen) return;
  // The screen owns the search: a screen replaced before the decision takes its decision along.
  screen->startBrowsing(period_, [this, screen](const search::SearchOutcome& outcome) { finishSearch(screen, outcome); });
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
  if (view) {
    mainView_->layout()->addWidget(view);
    view->show();
  }
  fitHeightToWidth();
}

void ViewController::finishSearch(SearchDeviceView* screen, const search::SearchOutcome& outcome) {
  screen->progressON(false);
  const std::vector<std::string>& found = outcome.models;
  const int periods = outcome.periods;
  if (found.empty()) {
    showListAlertSheet(outcome.sources);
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
  QList<QPushButton*> offers;
  if (screen) {
    screen->setProFlag(editions.pro, editions.sprint);
    screen->setFoundModels(models, editions.pro || editions.sprint);
    screen->setRemembered(remembered_ ? search::rememberedAddresses(*remembered_)
                                      : std::vector<search::RememberedAddress>(),
                          [this](const std::string& address) { forget(address); });
    offers = screen->offers() + screen->forgetButtons();
  }
  if (closeButton_) closeButton_->setEnabled(true);
  if (searchAgainButton_) searchAgainButton_->show();
  // Left alone, the order is that of creation, which puts the window's buttons before the offers.
  if (window_) readButtonsInScreenOrder(window_);
  setDefaultButton(offers.isEmpty() ? closeButton_.data() : offers.first());
  if (QPushButton* first = defaultButton()) first->setFocus(Qt::OtherFocusReason);
}

QPushButton* ViewController::defaultButton() const {
  if (!window_) return nullptr;
  for (QPushButton* button : window_->findChildren<QPushButton*>()) {
    if (button->isDefault() && button->isVisible() && button->isEnabled()) return button;
  }
  return nullptr;
}

void ViewController::setDefaultButton(QPushButton* button) {
  if (!window_) return;
  for (QPushButton* each : window_->findChildren<QPushButton*>()) {
    // Outside a dialog a button takes Enter only when it is auto-default.
    each->setAutoDefault(true);
    each->setDefault(each == button);
  }
}

void ViewController::showListAlertSheet(const std::vector<search::SourceStatus>& sources) {
  auto* alert = new QMessageBox(window_);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(QMessageBox::Information);
  if (auto* icon = alert->findChild<QLabel*>("qt_msgboxex_icon_label")) {
    icon->setAccessibleName(localized(bundle_, "ICON_INFORMATION"));
  }
  alert->setWindowTitle(QGuiApplication::applicationDisplayName());
  alert->setText(localized(bundle_, "TITLE_NOTFOUND"));
  const QString problems = sourceProblems(bundle_, sources);
  alert->setInformativeText(unbreakableCommands(problems) + localized(bundle_, "NOTFOUND_CHECK1") +
                            localized(bundle_, "NOTFOUND_CHECK2") + localized(bundle_, "NOTFOUND_RETRY"));
  const auto remembered =
      remembered_ ? search::rememberedAddresses(*remembered_) : std::vector<search::RememberedAddress>();
  alert->setDetailedText(sheetDetails(bundle_, sources, remembered));
  QPushButton* retry = alert->addButton(localized(bundle_, "BTN_RETRY"), QMessageBox::AcceptRole);
  QPushButton* cancel = alert->addButton(localized(bundle_, "BTN_CANCEL"), QMessageBox::RejectRole);
  QPushButton* address = alert->addButton(localized(bundle_, "BTN_ENTER_ADDRESS"), QMessageBox::ActionRole);
  QPushButton* range = alert->addButton(localized(bundle_, "BTN_SEARCH_RANGE"), QMessageBox::ActionRole);
  // A remembered device that did not answer: the remedy the sheet's text names.
  const std::optional<std::string> gone = forgettable(sources, remembered);
  QPushButton* forgetButton =
      gone ? alert->addButton(localized(bundle_, "BTN_FORGET_DEVICE").arg(QString::fromStdString(*gone)),
                              QMessageBox::ActionRole)
           : nullptr;
  QStringList commands;
  for (auto it = quotedCommand().globalMatch(problems); it.hasNext();) commands << it.next().captured(1);
  if (!commands.isEmpty()) {
    QPushButton* copy = alert->addButton(localized(bundle_, "BTN_COPY_COMMAND"), QMessageBox::ActionRole);
    // Copying leaves the sheet open: the box would close on a click of any of its buttons.
    QObject::disconnect(copy, &QPushButton::clicked, nullptr, nullptr);
    connect(copy, &QPushButton::clicked, alert,
            [commands] { QGuiApplication::clipboard()->setText(commands.join('\n')); });
  }
  alert->setDefaultButton(retry);
  // Esc and the sheet's own close button dismiss it as Retry does: leaving the application stays an
  // explicit choice. Closed through its window, the sheet has no clicked button.
  alert->setEscapeButton(retry);
  connect(alert, &QMessageBox::finished, this, [this, alert, cancel, address, range, forgetButton, gone, sources] {
    const QAbstractButton* clicked = alert->clickedButton();
    if (clicked && clicked == forgetButton) {
      forget(*gone);
      // Once the sheet has gone, the sheet again without the device.
      QTimer::singleShot(0, this, [this, sources = without(sources, *gone)] { showListAlertSheet(sources); });
      return;
    }
    const int result = clicked == cancel    ? kAlertSecondButtonReturn
                       : clicked == address ? kAlertThirdButtonReturn
                       : clicked == range   ? kAlertFourthButtonReturn
                                            : kAlertFirstButtonReturn;
    if (result == kAlertFirstButtonReturn) {
      // Once the sheet's click has returned: ending the last search runs the main context, where
      // the sheet's own deletion may wait, and it must not be deleted inside its own signal.
      QTimer::singleShot(0, this, [this] { showSearchDeviceView(); });
    } else if (result == kAlertSecondButtonReturn) {
      terminate_();
    } else if (result == kAlertThirdButtonReturn) {
      // Once the sheet has gone: as it closes it hands the focus back to the window.
      QTimer::singleShot(0, this, [this, sources] { showAddressDialog(sources); });
    } else if (result == kAlertFourthButtonReturn) {
      QTimer::singleShot(0, this, [this, sources] { showRangeDialog(sources); });
    }
  });
  alert_ = alert;
  showDialog(alert);
  // A dialog that is not modal leaves the first focus to the window system, which may give none.
  retry->setFocus(Qt::OtherFocusReason);
}

template <typename Dialog>
void ViewController::showDeviceDialog(const char* view, QPointer<Dialog>& shown,
                                      const std::vector<search::SourceStatus>& sources) {
  auto* dialog = qobject_cast<Dialog*>(loadView(view));
  if (!dialog) {
    showListAlertSheet(sources);
    return;
  }
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFound([this](const std::string& model) { showDownloadFineReaderView({model}); });
  // Leaving the dialog without a device goes back to the sheet, which offers Retry and Quit.
  connect(dialog, &QDialog::rejected, this, [this, sources] { showListAlertSheet(sources); });
  shown = dialog;
  showDialog(dialog);
}

void ViewController::showAddressDialog(const std::vector<search::SourceStatus>& sources) {
  showDeviceDialog("AddressDialog", addressDialog_, sources);
}

void ViewController::showRangeDialog(const std::vector<search::SourceStatus>& sources) {
  showDeviceDialog("RangeDialog", rangeDialog_, sources);
}

void ViewController::forget(const std::string& address) {
  if (remembered_ && search::forgetAddress(address, *remembered_) != PlistStatus::Ok) {
    logMessage(LogLevel::Warning, "could not forget " + address + " in " + remembered_->string());
  }
}

void ViewController::clickCloseButton() { terminate_(); }

bool ViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mainView_ && event->type() == QEvent::Resize) fitHeightToWidth();
  if (watched == window_ && event->type() == QEvent::Close) terminate_();
  if (watched == window_ && event->type() == QEvent::Paint && !framed_) {
    // Queued, so that the search starts once this frame has been handed to the display.
    QMetaObject::invokeMethod(this, &ViewController::afterFirstFrame, Qt::QueuedConnection);
  }
  if (watched == window_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    QPushButton* button = key == Qt::Key_Return || key == Qt::Key_Enter ? defaultButton() : nullptr;
    if (button) {
      button->click();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void ViewController::fitHeightToWidth() {
  // A window's minimum size ignores wrapped text's height for the width it gets; ask for it here,
  // so that a larger font or a longer translation grows the window instead of cutting the text.
  QLayout* layout = mainView_ ? mainView_->layout() : nullptr;
  if (!layout) return;
  layout->activate();
  const auto heightFor = [width = mainView_->width()](QLayout* of) {
    return of->hasHeightForWidth() ? of->totalHeightForWidth(width) : of->totalMinimumSize().height();
  };
  int needed = std::max(baseMinimumHeight_, heightFor(layout));
  if (tallest_ && tallest_->layout()) needed = std::max(needed, heightFor(tallest_->layout()));
  if (needed != mainView_->minimumHeight()) mainView_->setMinimumHeight(needed);
}

}  // namespace km::app
