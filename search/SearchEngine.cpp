#include "search/SearchEngine.h"

#include <utility>

namespace km::search {

SearchEngine::SearchEngine(const Bundle& bundle, SearchEnvironment environment, GMainContext* callerContext)
    : callerContext_(g_main_context_ref(callerContext)),
      session_(std::make_unique<DeviceSearchSession>(bundle, std::move(environment))) {
  // A burst of changes becomes one event: the caller takes the latest list, whatever came before.
  session_->setListObserver([context = callerContext, reported = reported_](std::vector<std::string> models,
                                                                            std::vector<SourceState> sources) {
    {
      std::lock_guard lock(reported->mutex);
      const bool posted = reported->latest.has_value();
      reported->latest = Snapshot{std::move(models), std::move(sources)};
      if (posted) return;
    }
    postTo(context, [reported] {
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
  reported_->open = false;
  // The session is taken down on the worker, where its sources live.
  worker_.post([this] { session_.reset(); });
  // Destroying the worker (members go in reverse, the worker first) waits for that to run.
}

void SearchEngine::startBrowsing() {
  reported_->open = true;
  worker_.post([this] { session_->startBrowsing(); });
}

void SearchEngine::stopBrowsing() {
  reported_->open = false;
  worker_.post([this] { session_->stopBrowsing(); });
}

std::vector<std::string> SearchEngine::connectedModelList() const { return reported_->shown.models; }

std::vector<SourceState> SearchEngine::sources() const { return reported_->shown.sources; }

}  // namespace km::search
