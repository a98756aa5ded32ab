#pragma once

#include <QObject>
#include <QMessageBox>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AddressDialog.h"
#include "app/RangeDialog.h"
#include "app/InterfaceLoader.h"
#include "search/AddressSearch.h"
#include "search/SearchEngine.h"
#include "search/SourceStatus.h"
#include "platform/Bundle.h"
class QWidget;

namespace km::app {

class SearchDeviceView;

// Result codes of the not-found sheet's buttons.
inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;
inline constexpr int kAlertFourthButtonReturn = 1003;

// The main window's screen flow: search, then either the download screen or the not-found sheet.
// The search runs for one period, and for a second one when nothing supported was found in the first.
class ViewController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSearchPeriod{5000};
  // The longest the first search waits for the window's first frame.
  static constexpr std::chrono::milliseconds kFirstFrameWait{1000};

  // terminate ends the application (the close button, closing the window, the sheet's second
  // button); probe asks a device at an address the user enters (empty: the system's), sweep how the
  // addresses of a range the user enters are swept (none: the settings').
  ViewController(QMainWindow* window, InterfaceLoader& loader, const Bundle& bundle,
                 std::chrono::milliseconds period, std::function<void()> terminate, search::AddressProbe probe = {},
                 std::optional<KMSweepOptions> sweep = {});
  ~ViewController() override;

  // Shows the search screen; its search starts once the window's first frame is on screen.
  void viewDidLoad();
  void showSearchDeviceView();
  void showDownloadFineReaderView(const std::vector<std::string>& models);
  void showListAlertSheet(const std::vector<search::SourceStatus>& sources = {});
  // The sheet's third button: a device by its address; leaving it shows the sheet of sources again.
  void showAddressDialog(const std::vector<search::SourceStatus>& sources = {});
  // The sheet's fourth button: the devices of an address range; leaving it shows the sheet again.
  void showRangeDialog(const std::vector<search::SourceStatus>& sources = {});
  void replaceMainView(const QString& name, QWidget* view);
  QWidget* loadView(const QString& name);
  void clickCloseButton();
  // The button that Enter activates on the screen shown, nullptr when there is none.
  QPushButton* defaultButton() const;

  SearchDeviceView* searchDeviceViewController() const;
  QMessageBox* alertSheet() const { return alert_; }
  AddressDialog* addressDialog() const { return addressDialog_; }
  RangeDialog* rangeDialog() const { return rangeDialog_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // The search ended after one or two periods and its outcome is on screen: the download screen
  // or the not-found sheet.
  void searchFinished(bool found, int periods);
  // The window's first frame is on screen, or the wait for it is over: what the frame does not
  // need comes now.
  void firstFrameShown();

 private:
  void startSearch(SearchDeviceView* screen);
  void afterFirstFrame();
  void finishSearch(SearchDeviceView* screen, const search::SearchOutcome& outcome);
  void fitHeightToWidth();
  void setDefaultButton(QPushButton* button);
  // Stops asking the remembered device at address.
  void forget(const std::string& address);

  // The dialog of view, which leads to the download screen when it finds a supported device and
  // back to the sheet of sources when it is left without one.
  template <typename Dialog>
  void showDeviceDialog(const char* view, QPointer<Dialog>& shown, const std::vector<search::SourceStatus>& sources);

  QPointer<QMainWindow> window_;
  InterfaceLoader& loader_;
  const Bundle& bundle_;
  std::chrono::milliseconds period_;
  std::function<void()> terminate_;
  search::AddressProbe probe_;
  QPointer<QWidget> mainView_;
  int baseMinimumHeight_ = 0;
  QPointer<QPushButton> closeButton_;
  QPointer<QPushButton> searchAgainButton_;
  QPointer<QMessageBox> alert_;
  QPointer<AddressDialog> addressDialog_;
  QPointer<RangeDialog> rangeDialog_;
  std::optional<KMSweepOptions> sweep_;
  std::optional<std::filesystem::path> remembered_;  // the user's remembered devices
  bool framed_ = false;
  std::optional<QPointer<SearchDeviceView>> waitingForFrame_;  // a search to start after the first frame
  QPointer<SearchDeviceView> searchDeviceViewController_;
  // The download screen at its tallest, never shown: every screen gets its height, so that the
  // window keeps one height from screen to screen.
  QPointer<QWidget> tallest_;
};

}  // namespace km::app
