#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "search/Clock.h"

namespace km::search::test {

// Time that moves only when the test says so.
class ManualClock final : public Clock {
 public:
  bool sleepFor(Duration period, Sleeper& sleeper) override {
    const Duration::rep deadline = now_ + period.count();
    add(&sleeper);
    const bool woke = sleeper.waitUntil([&] { return now_ >= deadline; });
    remove(&sleeper);
    return woke;
  }

  // Moves time on and wakes the sleepers whose period has passed.
  void advance(Duration by) {
    now_ += by.count();
    std::lock_guard lock(mutex_);
    for (Sleeper* sleeper : sleepers_) sleeper->poke();
  }

  // Blocks until count sleeps are in progress, so that a step is never taken before the sleep began.
  void waitForSleepers(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sleepers_.size() >= count; });
  }

 private:
  void add(Sleeper* sleeper) {
    {
      std::lock_guard lock(mutex_);
      sleepers_.insert(sleeper);
    }
    changed_.notify_all();
  }
  void remove(Sleeper* sleeper) {
    std::lock_guard lock(mutex_);
    sleepers_.erase(sleeper);
  }

  std::atomic<Duration::rep> now_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<Sleeper*> sleepers_;
};

}  // namespace km::search::test
