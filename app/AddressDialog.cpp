#include "app/AddressDialog.h"

#include <QDialogButtonBox>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "app/Localized.h"
#include "platform/Log.h"
#include "search/Addresses.h"
#include "search/ModelVerdict.h"

namespace km::app {
namespace {

// The longest host name DNS carries (RFC 1035), and so the longest address worth asking.
constexpr int kLongestHostName = 253;

// "IPP, SNMP": the ways that answered.
QString answeredWays(const KMProbeResult& result) {
  QStringList ways;
  for (const auto& answer : result.answers) {
    if (answer.answered()) ways << QString::fromLatin1(KMProbeWayName(answer.way)).toUpper();
  }
  return ways.join(", ");
}

}  // namespace

AddressDialog::AddressDialog(const Bundle& bundle, search::AddressProbe probe,
                             std::optional<std::vector<std::string>> supportedModels,
                             std::optional<std::filesystem::path> remembered, QWidget* parent)
    : QDialog(parent),
      bundle_(bundle),
      probe_(probe ? std::move(probe) : search::systemProbe(supportedModels)),
      supportedModels_(std::move(supportedModels)),
      remembered_(std::move(remembered)) {}

// A probe still running is cancelled; it ends at once.
AddressDialog::~AddressDialog() = default;

void AddressDialog::awakeFromNib() {
  setWindowTitle(localized(bundle_, "ADDRESS_TITLE"));
  // Room for a host name and for the answers' sentences without a narrow column of text.
  setMinimumWidth(fontMetrics().averageCharWidth() * 56);
  address_ = findChild<QLineEdit*>("address");
  status_ = findChild<QLabel*>("status");
  progressBar_ = findChild<QProgressBar*>("progressBar");
  auto* prompt = findChild<QLabel*>("prompt");
  if (prompt) prompt->setText(localized(bundle_, "ADDRESS_PROMPT"));
  if (address_) {
    address_->setAccessibleName(localized(bundle_, "ADDRESS_PROMPT"));
    address_->setPlaceholderText("printer.example.com, 192.0.2.10");
    address_->setMaxLength(kLongestHostName);
    connect(address_, &QLineEdit::textChanged, this, &AddressDialog::updateButtons);
    // What is typed or pasted past the limit is cut off: say so, rather than ask a name cut short.
    connect(address_, &QLineEdit::inputRejected, this, [this] {
      if (!status_ || address_->text().size() < address_->maxLength()) return;
      status_->setText(localized(bundle_, "ADDRESS_TOO_LONG").arg(kLongestHostName));
      fitHeight();
    });
  }
  if (progressBar_) progressBar_->setAccessibleName(localized(bundle_, "ADDRESS_ASKING_ACCESSIBLE"));
  if (auto* buttons = findChild<QDialogButtonBox*>("buttons")) {
    search_ = buttons->addButton(localized(bundle_, "BTN_ADDRESS_SEARCH"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(localized(bundle_, "BTN_ADDRESS_CANCEL"), QDialogButtonBox::RejectRole);
    search_->setDefault(true);
    connect(search_, &QPushButton::clicked, this, &AddressDialog::ask);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  }
  showAsking(false);
  if (address_) address_->setFocus();
}

void AddressDialog::ask() {
  if (!address_ || asking()) return;
  const std::string host = address_->text().trimmed().toStdString();
  if (host.empty()) return;
  if (status_) status_->setText(localized(bundle_, "ADDRESS_ASKING").arg(elided(QString::fromStdString(host))));
  query_ = std::make_unique<search::BackgroundQuery<KMProbeResult>>(
      [host, probe = probe_](const search::BackgroundQuery<KMProbeResult>::Deliver& deliver, const StopToken& cancel) {
        deliver(probe(host, cancel));
      },
      [this](KMProbeResult result) { probed(result); }, g_main_context_default());
  // Once asking() says so, which the Search button follows.
  showAsking(true);
  fitHeight();
}

void AddressDialog::probed(const KMProbeResult& result) {
  query_.reset();
  showAsking(false);
  const QString host = elided(QString::fromStdString(result.host));
  const search::ModelVerdict verdict = search::judgeProbe(result, supportedModels_);
  if (verdict.supported) {
    if (remembered_ && search::rememberAddress({result.host, verdict.model}, *remembered_) != PlistStatus::Ok) {
      logMessage(LogLevel::Warning, "could not remember " + result.host + " in " + remembered_->string());
    }
    if (found_) found_(verdict.model);
    accept();
    emit answered();
    return;
  }
  QString text;
  QString detail;
  if (result.answered()) {
    const QString model =
        elided(QString::fromStdString(result.maker.empty() ? verdict.model : result.maker + " " + verdict.model));
    text = model.trimmed().isEmpty() ? localized(bundle_, "ADDRESS_NO_MODEL").arg(host, answeredWays(result))
                                     : localized(bundle_, "ADDRESS_UNSUPPORTED").arg(host, model, answeredWays(result));
  } else if (!result.resolveError.empty()) {
    text = localized(bundle_, "ADDRESS_UNKNOWN_HOST").arg(host);
  } else {
    text = localized(bundle_, "ADDRESS_SILENT").arg(host);
    // The ways' reasons are the probe's own words: there for whoever asks, not in the sentence.
    detail = QString::fromStdString(search::waysFailed(result));
  }
  if (status_) {
    status_->setText(text);
    status_->setToolTip(detail);
    status_->setAccessibleDescription(detail);
  }
  fitHeight();
  if (address_) {
    address_->setFocus();
    address_->selectAll();
  }
  emit answered();
}

QString AddressDialog::elided(const QString& text) const {
  // A long name or model is one word that would not wrap, and would widen the dialog.
  return fontMetrics().elidedText(text.trimmed(), Qt::ElideMiddle, minimumWidth() / 2);
}

void AddressDialog::fitHeight() {
  // Grows with the sentence, which wraps (a minimum size ignores a wrapped label's height); the
  // width stays.
  if (!layout()) return;
  layout()->activate();
  const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
  resize(width(), std::max(needed, minimumHeight()));
}

void AddressDialog::showAsking(bool on) {
  if (progressBar_) progressBar_->setVisible(on);
  if (address_) address_->setEnabled(!on);
  updateButtons();
}

void AddressDialog::updateButtons() {
  if (search_) search_->setEnabled(!asking() && address_ && !address_->text().trimmed().isEmpty());
}

}  // namespace km::app
