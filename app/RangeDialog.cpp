/*
 * Searches an address range behind a dialog. awakeFromNib finds the interface's widgets by name
 * and wires them. ask parses the entered range and starts a background query, whose news reaches
 * heard on the default main context and whose end reaches ended. The search stops at the first
 * supported answer or when the query ends. stopAsking, reached from the destructor, heard and
 * ended, cancels the stop token and then drops the query. asking() is true exactly while query_ is
 * set, and showAsking and updateButtons set the controls from it.
 */
#include "app/RangeDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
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

// "10.1.2.10-10.1.2.60" is the longest range worth typing; room for blanks around its parts.
constexpr int kLongestRange = 40;

// The catalogue's words for why a range is refused.
QString refusal(const Bundle& bundle, KMRangeError error) {
  // The key is the error's word in capitals with hyphens made underscores: a word "a-b" gives
  // RANGE_ERROR_A_B.
  QString key = QString("RANGE_ERROR_") + QString::fromLatin1(KMRangeErrorWord(error)).toUpper().replace('-', '_');
  const QString text = localized(bundle, key.toLatin1().constData());
  // Only the too-large refusal takes an argument, the largest number of addresses a range may
  // have.
  return error == KMRangeError::TooLarge ? text.arg(kKMMaxRangeAddresses) : text;
}

}  // namespace

// An empty probe is replaced by the system probe, built from the same model names that heard
// judges answers by.
RangeDialog::RangeDialog(const Bundle& bundle, search::AddressProbe probe, KMSweepOptions sweep,
                         std::optional<std::vector<std::string>> supportedModels,
                         std::optional<std::filesystem::path> remembered, QWidget* parent)
    : QDialog(parent),
      bundle_(bundle),
      probe_(probe ? std::move(probe) : search::systemProbe(supportedModels)),
      sweep_(sweep),
      supportedModels_(std::move(supportedModels)),
      remembered_(std::move(remembered)) {}

// Dropping the query here keeps its callbacks, which capture this, from outliving the dialog.
RangeDialog::~RangeDialog() { stopAsking(); }

void RangeDialog::awakeFromNib() {
  setWindowTitle(localized(bundle_, "RANGE_TITLE"));
  // The width is counted in characters, so it grows with the font; ended elides the range to half
  // of it.
  setMinimumWidth(fontMetrics().averageCharWidth() * 56);
  rangeEdit_ = findChild<QLineEdit*>("range");
  status_ = findChild<QLabel*>("status");
  progressBar_ = findChild<QProgressBar*>("progressBar");
  if (auto* prompt = findChild<QLabel*>("prompt")) prompt->setText(localized(bundle_, "RANGE_PROMPT"));
  if (rangeEdit_) {
    rangeEdit_->setAccessibleName(localized(bundle_, "RANGE_PROMPT"));
    rangeEdit_->setPlaceholderText("192.0.2.0/24, 192.0.2.10-192.0.2.60");
    rangeEdit_->setMaxLength(kLongestRange);
    // Search stays disabled while the field holds only blanks.
    connect(rangeEdit_, &QLineEdit::textChanged, this, &RangeDialog::updateButtons);
  }
  if (progressBar_) progressBar_->setAccessibleName(localized(bundle_, "RANGE_ASKING_ACCESSIBLE"));
  if (auto* buttons = findChild<QDialogButtonBox*>("buttons")) {
    search_ = buttons->addButton(localized(bundle_, "BTN_ADDRESS_SEARCH"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(localized(bundle_, "BTN_ADDRESS_CANCEL"), QDialogButtonBox::RejectRole);
    // Search is the default button, so Enter in the field runs ask.
    search_->setDefault(true);
    connect(search_, &QPushButton::clicked, this, &RangeDialog::ask);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  }
  // The dialog starts idle: bar hidden, field enabled, Search off until text is typed.
  showAsking(false);
  if (rangeEdit_) rangeEdit_->setFocus();
}

void RangeDialog::ask() {
  if (!rangeEdit_ || asking()) return;
  const std::string text = rangeEdit_->text().trimmed().toStdString();
  // Blank text does nothing, not even answered.
  if (text.empty()) return;
  const KMRangeParse parse = KMParseAddressRange(text);
  // A refused range leaves the dialog open with the range and the reason shown, and still emits
  // answered.
  if (!parse.ok()) {
    if (status_) {
      status_->setText(localized(bundle_, "RANGE_REFUSED").arg(QString::fromStdString(text)) + "\n" +
                       refusal(bundle_, parse.error));
    }
    fitHeight();
    emit answered();
    return;
  }
  // The counters start again for each search: present_ counts addresses the sweep found, seen_ the
  // unsupported models.
  range_ = text;
  addresses_ = parse.range.size();
  present_ = 0;
  seen_.clear();
  if (status_) {
    status_->setText(localized(bundle_, "RANGE_ASKING").arg(addresses_).arg(QString::fromStdString(range_)));
    status_->setToolTip({});
  }
  // query_ is null here because of the guard above, so the old token goes with no query using it.
  stop_ = std::make_unique<StopToken>();
  // The worker gets copies of the addresses, probe and sweep, and never touches the dialog.
  query_ = std::make_unique<search::BackgroundQuery<search::RangeNews>>(
      [addresses = parse.range.addresses(), probe = probe_, sweep = sweep_](
          const search::BackgroundQuery<search::RangeNews>::Deliver& deliver, const StopToken& stop) {
        search::searchRange(addresses, probe, sweep, deliver, stop);
      },
      [this](search::RangeNews news) { heard(news); }, [this] { ended(); }, *stop_, g_main_context_default());
  showAsking(true);
  fitHeight();
}

void RangeDialog::heard(const search::RangeNews& news) {
  // The sweep tells each address that showed itself once.
  if (news.swept) ++present_;
  if (!news.probed || !news.probed->answered()) return;
  const KMProbeResult& result = *news.probed;
  const search::ModelVerdict verdict = search::judgeProbe(result, supportedModels_);
  // Stopping first keeps more news from arriving while the range is remembered, reported and the
  // dialog accepted.
  if (verdict.supported) {
    stopAsking();
    // A range that cannot be remembered is only logged; the device is still reported.
    if (remembered_ && search::rememberAddress({range_, verdict.model}, *remembered_) != PlistStatus::Ok) {
      logMessage(LogLevel::Warning, "could not remember " + range_ + " in " + remembered_->string());
    }
    if (found_) found_(verdict.model);
    accept();
    emit answered();
    return;
  }
  if (verdict.model.empty()) return;
  const std::string model = result.maker.empty() ? verdict.model : result.maker + " " + verdict.model;
  const QString name = QString::fromStdString(model).trimmed() + " (" + QString::fromStdString(result.host) + ")";
  if (!seen_.contains(name)) seen_ << name;
}

void RangeDialog::ended() {
  stopAsking();
  const QString range = fontMetrics().elidedText(QString::fromStdString(range_), Qt::ElideMiddle, minimumWidth() / 2);
  QString text;
  // With nothing present the range was silent; present but no model seen means no device;
  // otherwise the seen models are listed.
  if (present_ == 0) {
    text = localized(bundle_, "RANGE_SILENT").arg(addresses_).arg(range);
  } else if (seen_.isEmpty()) {
    text = localized(bundle_, "RANGE_NO_DEVICE").arg(present_).arg(addresses_).arg(range);
  } else {
    text = localized(bundle_, "RANGE_UNSUPPORTED").arg(present_).arg(addresses_).arg(range).arg(seen_.join(", "));
  }
  if (status_) status_->setText(text);
  fitHeight();
  if (rangeEdit_) {
    // The old range is selected, so typing replaces it.
    rangeEdit_->setFocus();
    rangeEdit_->selectAll();
  }
  emit answered();
}

void RangeDialog::stopAsking() {
  if (stop_) stop_->cancel();
  query_.reset();
  showAsking(false);
}

void RangeDialog::fitHeight() {
  if (!layout()) return;
  layout()->activate();
  // Wrapped status text needs its height for the current width; the result never goes below the
  // minimum height.
  const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
  resize(width(), std::max(needed, minimumHeight()));
}

void RangeDialog::showAsking(bool on) {
  if (progressBar_) progressBar_->setVisible(on);
  if (rangeEdit_) rangeEdit_->setEnabled(!on);
  updateButtons();
}

void RangeDialog::updateButtons() {
  if (search_) search_->setEnabled(!asking() && rangeEdit_ && !rangeEdit_->text().trimmed().isEmpty());
}

}  // namespace km::app
