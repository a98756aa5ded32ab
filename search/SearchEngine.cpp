#include "search/SearchEngine.h"

#include <utility>

namespace km::search {

SearchEngine::SearchEngine(const Bundle& bundle, SearchEnvironment environment, GMainContext* callerContext)
    : callerContext_(callerContext), session_(std::make_unique<DeviceSearchSession>(bundle, std::move(environment))) {
  session_->runUSBOn(usbWorker_.context());
  // A burst of changes becomes one event: the caller takes the latest list, whatever came before.
  // The observer holds the caller's context: it may run after the engine has gone.
  std::shared_ptr<GMainContext> context(g_main_context_ref(callerContext), g_main_context_unref);
  session_->setListObserver([context, reported = reported_](std::vector<std::string> models,
                                                            std::vector<SourceStatus> sources) {
    {
      std::lock_guard lock(reported->mutex);
      const bool posted = reported->latest.has_value();
      reported->latest = Snapshot{std::move(models), std::move(sources)};
      if (posted) return;
    }
    postTo(context.get(), [reported] {
      std::optional<Snapshot> latest;
      {
        std::lock_guard lock(reported->mutex);
        latest = std::exchange(reported->latest, std::nullopt);
      }
      if (!reported->open || !latest) return;
      reported->count = latest->models.size();
      reported->shown = std::move(*latest);
    });
  });
}

SearchEngine::~SearchEngine() {
  timer_.reset();
  reported_->open = false;
  // The session is taken down on the worker, where its sources live.
  worker_.post([session = std::shared_ptr<DeviceSearchSession>(std::move(session_))]() mutable { session.reset(); });
}

void SearchEngine::startBrowsing() {
  reported_->open = true;
  // The session outlives this work: its teardown is posted after it.
  worker_.post([session = session_.get()] { session->startBrowsing(); });
}

void SearchEngine::startDeciding(std::chrono::milliseconds period, std::function<void(SearchOutcome)> decided,
                                 std::shared_ptr<Clock> clock) {
  startBrowsing();
  timer_ = std::make_unique<SearchTimer>(
      period, [reported = reported_] { return reported->count.load(); },
      [this, decided = std::move(decided)](int periods) {
        stopBrowsing();
        decided(SearchOutcome{periods, connectedModelList(), devices(), sources(), records()});
      },
      callerContext_, std::move(clock));
}

void SearchEngine::stopBrowsing() {
  reported_->open = false;
  worker_.post([session = session_.get()] { session->stopBrowsing(); });
}

std::vector<std::string> SearchEngine::connectedModelList() const { return reported_->shown.models; }

std::vector<SourceStatus> SearchEngine::sources() const { return reported_->shown.sources; }

}  // namespace km::search
