#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/DeviceSearchSession.h"
#include "app/InterfaceLoader.h"
#include "platform/Bundle.h"

class QLabel;
class QProgressBar;

namespace km::app {

// The search screen: one search, with the progress display while it runs. A new screen, and with it
// a new search with an empty found list and a freshly read model table, is made for every search.
class SearchDeviceView : public QWidget, public InterfaceView {
  Q_OBJECT

 public:
  SearchDeviceView(const Bundle& bundle, SearchEnvironment environment, QWidget* parent = nullptr);

  void awakeFromNib() override;
  void startBrowsing() { session_->startBrowsing(); }
  void stopBrowsing() { session_->stopBrowsing(); }
  void progressON(bool on);

  DeviceSearchSession& session() { return *session_; }
  std::vector<std::string> connectedModelList() const { return session_->connectedModelList(); }
  // Any thread.
  std::size_t connectedModelCount() const { return session_->connectedModelCount(); }

 private:
  const Bundle& bundle_;
  SearchEnvironment environment_;
  std::unique_ptr<DeviceSearchSession> session_;
  QPointer<QLabel> searching_;
  QPointer<QProgressBar> progressBar_;
};

}  // namespace km::app
