/*
 * Fills the download screen built from its interface file. awakeFromNib finds the labels and
 * buttons by object name, titles them and wires the download buttons to open. setProFlag then
 * shows or hides each edition's text and button, setFoundModels names the models found, and
 * setRemembered appends rows with Forget buttons. Every widget pointer is a QPointer checked
 * before use, so a file lacking a widget leaves only that part undone. open hands an address to
 * the opener and, when no browser takes it, falls back to a message box with a copy button.
 */
#include "app/DownloadFineReaderView.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include "app/AppDelegate.h"
#include "app/Localized.h"
#include "search/Downloads.h"

namespace km::app {
namespace {

// A hidden offer keeps its place, so the other one stays where the interface file puts it.
void keepPlaceWhenHidden(QWidget* widget) {
  if (!widget) return;
  // The policy is copied, changed and set back, as sizePolicy returns a value.
  QSizePolicy policy = widget->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
}

void setVisibleIfPresent(QWidget* widget, bool visible) {
  if (widget) widget->setHidden(!visible);
}

}  // namespace

DownloadFineReaderView::DownloadFineReaderView(const Bundle& bundle, UrlOpener openUrl, QWidget* parent)
    : QWidget(parent), bundle_(bundle), openUrl_(std::move(openUrl)) {}

void DownloadFineReaderView::awakeFromNib() {
  foundText_ = findChild<QLabel*>("foundText");
  noEditionText_ = findChild<QLabel*>("noEditionText");
  proText_ = findChild<QLabel*>("proText");
  sprintText_ = findChild<QLabel*>("sprintText");
  proDownloadBtn_ = findChild<QPushButton*>("proDownloadBtn");
  sprintDownloadBtn_ = findChild<QPushButton*>("sprintDownloadBtn");
  if (proText_) proText_->setText(localized(bundle_, "FINEREADER_PRO"));
  if (sprintText_) sprintText_->setText(localized(bundle_, "FINEREADER_SPR"));
  if (proDownloadBtn_) proDownloadBtn_->setText(localized(bundle_, "BTN_PRO_DOWNLOAD"));
  if (sprintDownloadBtn_) sprintDownloadBtn_->setText(localized(bundle_, "BTN_SPR_DOWNLOAD"));
  // The buttons read alike; a screen reader needs the edition each one fetches.
  if (proDownloadBtn_) proDownloadBtn_->setAccessibleName(localized(bundle_, "BTN_DOWNLOAD_PRO"));
  if (sprintDownloadBtn_) sprintDownloadBtn_->setAccessibleName(localized(bundle_, "BTN_DOWNLOAD_SPR"));
  for (QWidget* widget : std::initializer_list<QWidget*>{proText_, sprintText_, proDownloadBtn_, sprintDownloadBtn_}) {
    keepPlaceWhenHidden(widget);
  }
  // Each click builds the address anew from the bundle rather than once here.
  if (proDownloadBtn_) connect(proDownloadBtn_, &QPushButton::clicked, this, [this] { open(proAddress()); });
  if (sprintDownloadBtn_) connect(sprintDownloadBtn_, &QPushButton::clicked, this, [this] { open(sprintAddress()); });
}

// Each flag governs its edition's text and button together; widgets the file lacks are skipped.
void DownloadFineReaderView::setProFlag(bool pro, bool sprint) {
  setVisibleIfPresent(proText_, pro);
  setVisibleIfPresent(proDownloadBtn_, pro);
  setVisibleIfPresent(sprintText_, sprint);
  setVisibleIfPresent(sprintDownloadBtn_, sprint);
}

void DownloadFineReaderView::setRemembered(const std::vector<search::RememberedAddress>& devices,
                                           std::function<void(const std::string& address)> forget) {
  auto* grid = qobject_cast<QGridLayout*>(layout());
  // Needs a grid layout from the file; with no devices nothing is added, not even the heading.
  if (!grid || devices.empty()) return;
  // Below the bottom spacer: the offers stay at the top, the devices asked at the foot.
  int row = grid->rowCount();
  rememberedText_ = new QLabel(localized(bundle_, "REMEMBERED_ASKED"), this);
  grid->addWidget(rememberedText_, row++, 0, 1, 2);
  // One forget function is shared by every button's lambda: each lambda copies the shared pointer,
  // whereas moving forget into one lambda would leave the rest empty.
  const auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(forget));
  for (const auto& device : devices) {
    const QString address = QString::fromStdString(device.address);
    auto* name = new QLabel(
        device.model.empty() ? address
                             : localized(bundle_, "REMEMBERED_DEVICE").arg(address, QString::fromStdString(device.model)),
        this);
    // Plain text, so an address or model name containing markup characters shows as typed.
    name->setTextFormat(Qt::PlainText);
    // One mnemonic on the screen: the first device's button takes it.
    auto* button = new QPushButton(forgetButtons_.isEmpty() ? localized(bundle_, "BTN_FORGET")
                                                            : localized(bundle_, "BTN_FORGET").remove('&'),
                                   this);
    // Names the address, since every Forget button reads the same.
    button->setAccessibleName(localized(bundle_, "FORGET_ACCESSIBLE").arg(address));
    grid->addWidget(name, row, 0);
    grid->addWidget(button, row++, 1);
    forgetButtons_ << button;
    // Captures the address as the std::string that forget takes, and the two widgets the click
    // removes.
    connect(button, &QPushButton::clicked, this, [this, shared, name, button, address = device.address] {
      (*shared)(address);
      // Removed before the empty check below, so forgetting the last device also removes the
      // heading.
      forgetButtons_.removeAll(button);
      // deleteLater, not delete: the button is still emitting its clicked signal.
      name->deleteLater();
      button->deleteLater();
      if (forgetButtons_.isEmpty() && rememberedText_) rememberedText_->deleteLater();
    });
  }
}

QList<QPushButton*> DownloadFineReaderView::forgetButtons() const {
  QList<QPushButton*> shown;
  for (const auto& button : forgetButtons_) {
    // Skips buttons whose deleteLater has already run, since their QPointer has become null.
    if (button) shown << button;
  }
  return shown;
}

void DownloadFineReaderView::setFoundModels(const std::vector<std::string>& models, bool anyEdition) {
  QStringList names;
  for (const auto& model : models) {
    const QString name = QString::fromStdString(model);
    // Keeps the order of first appearance; for example A, B, A names A and B.
    if (!names.contains(name)) names << name;
  }
  // In the window's language, whatever the system's locale: "et" has no place in an English sentence.
  const QString list = QLocale(QString::fromStdString(bundle_.language().empty() ? "en" : bundle_.language()))
                           .createSeparatedList(names);
  // Escaped because a label may read its text as rich text, where a model name's < or & would
  // become markup.
  if (foundText_) foundText_->setText(localized(bundle_, "FOUND_MODELS").arg(list.toHtmlEscaped()));
  if (noEditionText_) {
    noEditionText_->setText(localized(bundle_, "NO_EDITION").arg(list.toHtmlEscaped()));
    // Shown only when none of the found models comes with an edition.
    noEditionText_->setHidden(anyEdition);
  }
}

QUrl DownloadFineReaderView::proAddress() const {
  return QUrl(QString::fromStdString(search::downloadAddress(search::kProDownloadPath, bundle_)));
}
QUrl DownloadFineReaderView::sprintAddress() const {
  return QUrl(QString::fromStdString(search::downloadAddress(search::kSprintDownloadPath, bundle_)));
}

QList<QPushButton*> DownloadFineReaderView::offers() const {
  QList<QPushButton*> shown;
  // isHidden, not isVisible: it follows setProFlag's choice even before the window is shown.
  for (QPushButton* button : {proDownloadBtn_.data(), sprintDownloadBtn_.data()}) {
    if (button && !button->isHidden()) shown << button;
  }
  return shown;
}

void DownloadFineReaderView::open(const QUrl& address) {
  // True when the desktop took the address, so nothing more is needed.
  if (openUrl_(address)) return;
  // No browser took the address (none configured, or it failed): the user can still open it.
  delete unopened_;
  auto* message = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                                  localized(bundle_, "UNOPENED_TITLE"), QMessageBox::NoButton, this);
  message->setAttribute(Qt::WA_DeleteOnClose);
  // The address also appears in the text, selectable by mouse or keyboard.
  message->setInformativeText(localized(bundle_, "UNOPENED_TEXT") + "\n\n" + address.toString());
  message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPushButton* copy = message->addButton(localized(bundle_, "BTN_COPY_ADDRESS"), QMessageBox::ActionRole);
  QPushButton* close = message->addButton(localized(bundle_, "BTN_CLOSE"), QMessageBox::RejectRole);
  // Close is the default button, so Enter dismisses the message rather than overwriting the
  // clipboard.
  message->setDefaultButton(close);
  connect(copy, &QPushButton::clicked, this, [address] { QGuiApplication::clipboard()->setText(address.toString()); });
  unopened_ = message;
  showDialog(message);
  // Set after showDialog, which activates the window, so keyboard focus lands on Close.
  close->setFocus(Qt::OtherFocusReason);
}

}  // namespace km::app
