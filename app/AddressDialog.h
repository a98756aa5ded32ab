#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/InterfaceLoader.h"
#include "platform/Bundle.h"
#include "search/AddressSearch.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace km::app {

// Asks a printer or scanner at the host name or address the user enters, for one that the search
// cannot see (another subnet, multicast DNS switched off). A supported model that answers is
// remembered, so that later searches ask it too, and reported through found; otherwise the dialog
// says what answered and why it is not supported, or why nothing answered, and stays open.
class AddressDialog : public QDialog, public InterfaceView {
  Q_OBJECT

 public:
  using Found = std::function<void(const std::string& model)>;

  // supportedModels: the model table's names. remembered: where supported devices are remembered
  // (none: not remembered).
  AddressDialog(const Bundle& bundle, search::AddressProbe probe, std::optional<std::vector<std::string>> supportedModels,
                std::optional<std::filesystem::path> remembered, QWidget* parent = nullptr);
  ~AddressDialog() override;

  void awakeFromNib() override;
  void setFound(Found found) { found_ = std::move(found); }

  // Probes the entered address; the Search button does this.
  void ask();
  bool asking() const { return query_ != nullptr; }

 signals:
  // A probe ended and its outcome is on display (or the dialog accepted).
  void answered();

 private:
  void probed(const KMProbeResult& result);
  void showAsking(bool on);
  void updateButtons();
  // text shortened in the middle to half the dialog's least width.
  QString elided(const QString& text) const;
  // The height the texts need at the dialog's width.
  void fitHeight();

  const Bundle& bundle_;
  search::AddressProbe probe_;
  std::optional<std::vector<std::string>> supportedModels_;
  std::optional<std::filesystem::path> remembered_;
  Found found_;
  std::unique_ptr<search::BackgroundQuery<KMProbeResult>> query_;
  QPointer<QLineEdit> address_;
  QPointer<QLabel> status_;
  QPointer<QProgressBar> progressBar_;
  QPointer<QPushButton> search_;
};

}  // namespace km::app
