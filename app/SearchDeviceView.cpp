#include "app/SearchDeviceView.h"

#include <QLabel>
#include <QProgressBar>

#include "app/Localized.h"

namespace km::app {

SearchDeviceView::SearchDeviceView(const Bundle& bundle, search::SearchEnvironment environment, QWidget* parent)
    : QWidget(parent), bundle_(bundle), environment_(std::move(environment)) {}

void SearchDeviceView::startBrowsing(std::chrono::milliseconds period,
                                     std::function<void(search::SearchOutcome)> decided) {
  if (engine_) return;
  engine_ = std::make_unique<search::SearchEngine>(bundle_, std::move(environment_), g_main_context_default());
  engine_->startDeciding(period, std::move(decided));
}

void SearchDeviceView::stopBrowsing() {
  if (engine_) engine_->stopBrowsing();
}

void SearchDeviceView::awakeFromNib() {
  searching_ = findChild<QLabel*>("searching");
  progressBar_ = findChild<QProgressBar*>("progressBar");
  if (searching_) searching_->setText(localized(bundle_, "DEVCEI_SEARCH"));
  // A busy bar has no value to read out; it says what it is busy with.
  if (progressBar_) progressBar_->setAccessibleName(localized(bundle_, "DEVCEI_SEARCH"));
}

void SearchDeviceView::progressON(bool on) {
  // A busy bar (maximum 0) animates for as long as it is shown.
  if (progressBar_) progressBar_->setVisible(on);
  if (searching_) searching_->setVisible(on);
}

}  // namespace km::app
