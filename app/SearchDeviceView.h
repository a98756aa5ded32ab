#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/InterfaceLoader.h"
#include "platform/Bundle.h"
#include "search/SearchEngine.h"

class QLabel;
class QProgressBar;

namespace km::app {

// The search screen: one search, with the progress display while it runs. A new screen, and with it
// a new search with an empty found list and a freshly read model table, is made for every search.
class SearchDeviceView : public QWidget, public InterfaceView {
  Q_OBJECT

 public:
  SearchDeviceView(const Bundle& bundle, search::SearchEnvironment environment, QWidget* parent = nullptr);

  void awakeFromNib() override;
  void startBrowsing() { engine_->startBrowsing(); }
  void stopBrowsing() { engine_->stopBrowsing(); }
  void progressON(bool on);

  search::DeviceSearchSession& session() { return engine_->session(); }
  std::vector<std::string> connectedModelList() const { return engine_->connectedModelList(); }
  std::vector<search::SourceState> sources() const { return engine_->sources(); }
  // Any thread.
  std::size_t connectedModelCount() const { return engine_->connectedModelCount(); }

 private:
  const Bundle& bundle_;
  std::unique_ptr<search::SearchEngine> engine_;
  QPointer<QLabel> searching_;
  QPointer<QProgressBar> progressBar_;
};

}  // namespace km::app
