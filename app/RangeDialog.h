#pragma once

#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/Range/KMAddressRange.h"
#include "app/InterfaceLoader.h"
#include "platform/Bundle.h"
#include "search/RangeSearch.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace km::app {

// Asks every address of an IPv4 range the user enters, for printers and scanners on another subnet
// whose addresses the user does not know. A supported model that answers there remembers the range,
// so that later searches ask it too, and is reported through found; otherwise the dialog says how
// many addresses answered and what answered there, and stays open.
class RangeDialog : public QDialog, public InterfaceView {
  Q_OBJECT

 public:
  using Found = std::function<void(const std::string& model)>;

  // supportedModels: the model table's names. remembered: where a range with a supported model is
  // remembered (none: not remembered).
  RangeDialog(const Bundle& bundle, search::AddressProbe probe, KMSweepOptions sweep,
              std::optional<std::vector<std::string>> supportedModels, std::optional<std::filesystem::path> remembered,
              QWidget* parent = nullptr);
  // A search still running is stopped; it ends at once.
  ~RangeDialog() override;

  void awakeFromNib() override;
  void setFound(Found found) { found_ = std::move(found); }

  // Searches the entered range; the Search button does this.
  void ask();
  bool asking() const { return query_ != nullptr; }

 signals:
  // A search ended and its outcome is on display (or the dialog accepted), or the range was refused.
  void answered();

 private:
  void heard(const search::RangeNews& news);
  void ended();
  void stopAsking();
  void showAsking(bool on);
  void updateButtons();
  void fitHeight();

  const Bundle& bundle_;
  search::AddressProbe probe_;
  KMSweepOptions sweep_;
  std::optional<std::vector<std::string>> supportedModels_;
  std::optional<std::filesystem::path> remembered_;
  Found found_;
  // The range asked, and what answered there so far.
  std::string range_;
  std::size_t addresses_ = 0;
  std::size_t present_ = 0;
  QStringList seen_;
  std::unique_ptr<StopToken> stop_;  // outlives query_, which waits for its thread to see it
  std::unique_ptr<search::BackgroundQuery<search::RangeNews>> query_;
  QPointer<QLineEdit> rangeEdit_;
  QPointer<QLabel> status_;
  QPointer<QProgressBar> progressBar_;
  QPointer<QPushButton> search_;
};

}  // namespace km::app
