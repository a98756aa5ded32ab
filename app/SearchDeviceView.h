#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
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
// The screen can be shown before its search starts: the search's thread, model table and sources
// come with startBrowsing, so that they do not delay the window's first frame.
class SearchDeviceView : public QWidget, public InterfaceView {
  Q_OBJECT

 public:
  SearchDeviceView(const Bundle& bundle, search::SearchEnvironment environment, QWidget* parent = nullptr);

  void awakeFromNib() override;
  // Starts the search, which decides after one period or two (SearchEngine::startDeciding) and
  // hands its outcome to decided on this thread. Destroying the screen cancels it.
  void startBrowsing(std::chrono::milliseconds period, std::function<void(search::SearchOutcome)> decided);
  void stopBrowsing();
  bool browsing() const { return engine_ != nullptr; }
  void progressON(bool on);

  // The calls below need a search that has started.
  std::vector<std::string> connectedModelList() const { return engine_->connectedModelList(); }
  std::vector<search::SourceStatus> sources() const { return engine_->sources(); }

 private:
  const Bundle& bundle_;
  search::SearchEnvironment environment_;
  std::unique_ptr<search::SearchEngine> engine_;
  QPointer<QLabel> searching_;
  QPointer<QProgressBar> progressBar_;
};

}  // namespace km::app
