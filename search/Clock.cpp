#include "search/Clock.h"

namespace km::search {
namespace {

class SteadyClock final : public Clock {
 public:
  bool sleepFor(Duration period, Sleeper& sleeper) override { return sleeper.waitFor(period); }
};

}  // namespace

void Sleeper::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
}

bool Sleeper::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Sleeper::waitFor(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, period, [this] { return cancelled_; });
}

bool Sleeper::waitUntil(const std::function<bool()>& reached) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return cancelled_ || reached(); });
  return !cancelled_;
}

void Sleeper::poke() {
  // Under the lock, so that a waiter sees the change either before its check or after it, never between.
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

std::shared_ptr<Clock> steadyClock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace km::search
