#include "search/SearchEngine.h"

#include <future>
#include <utility>

namespace km::search {
namespace {

// Searches share the USB monitor, which is one per process: a search starts only once the one
// before it has been taken down. Guarded by gTeardownMutex.
std::mutex gTeardownMutex;
std::shared_future<void> gLastTeardown;

}  // namespace

SearchEngine::SearchEngine(const Bundle& bundle, SearchEnvironment environment, GMainContext* callerContext)
    : session_(std::make_unique<DeviceSearchSession>(bundle, std::move(environment))) {
  session_->runUSBOn(usbWorker_->context());
  // A burst of changes becomes one event: the caller takes the latest list, whatever came before.
  // The observer holds the caller's context: it may run after the engine has gone.
  std::shared_ptr<GMainContext> context(g_main_context_ref(callerContext), g_main_context_unref);
  session_->setListObserver([context, reported = reported_](std::vector<std::string> models,
                                                            std::vector<SourceState> sources) {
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
  reported_->open = false;
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> previous;
  {
    std::lock_guard lock(gTeardownMutex);
    previous = std::exchange(gLastTeardown, done->get_future().share());
  }
  // The session is taken down on the worker, where its sources live, after any search before it.
  worker_.post([session = std::shared_ptr<DeviceSearchSession>(std::move(session_)), usb = usbWorker_, previous,
                done]() mutable {
    if (previous.valid()) previous.wait();
    session.reset();
    done->set_value();
    usb.reset();
  });
}

void SearchEngine::startBrowsing() {
  reported_->open = true;
  std::shared_future<void> previous;
  {
    std::lock_guard lock(gTeardownMutex);
    previous = gLastTeardown;
  }
  // The session outlives this work: its teardown is posted after it.
  worker_.post([session = session_.get(), previous] {
    if (previous.valid()) previous.wait();
    session->startBrowsing();
  });
}

void SearchEngine::stopBrowsing() {
  reported_->open = false;
  worker_.post([session = session_.get()] { session->stopBrowsing(); });
}

std::vector<std::string> SearchEngine::connectedModelList() const { return reported_->shown.models; }

std::vector<SourceState> SearchEngine::sources() const { return reported_->shown.sources; }

}  // namespace km::search
