#include "search/SearchEngine.h"

namespace km::search {

SearchEngine::SearchEngine(const Bundle& bundle, SearchEnvironment environment, GMainContext* callerContext)
    : callerContext_(g_main_context_ref(callerContext)),
      session_(std::make_unique<DeviceSearchSession>(bundle, std::move(environment))) {
  session_->setListObserver([context = callerContext, reported = reported_](std::vector<std::string> models) {
    postTo(context, [reported, models = std::move(models)]() mutable {
      if (!reported->open) return;
      reported->count = models.size();
      reported->models = std::move(models);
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

std::vector<std::string> SearchEngine::connectedModelList() const { return reported_->models; }

}  // namespace km::search
