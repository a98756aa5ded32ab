/*
 * Times a search on a thread of its own. run sleeps period by period until something is found or
 * kPeriods pass, then hands finish to the main context; the destructor cancels, wakes the sleep
 * and drains.
 */
#include "app/SearchTimer.h"

#include "platform/RunLoop.h"

namespace km::app {

SearchTimer::SearchTimer(std::chrono::milliseconds period, std::function<std::size_t()> foundCount,
                         std::function<void(int periods)> finish, GMainContext* mainContext)
    : period_(period), foundCount_(std::move(foundCount)), finish_(std::move(finish)), mainContext_(mainContext) {
  // done_ is set once run returns; the destructor polls it.
  thread_ = std::thread([this] {
    run();
    done_ = true;
  });
}

SearchTimer::~SearchTimer() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  // The task may be waiting for this thread to run its hand-over, which then does nothing.
  while (!done_) {
    g_main_context_iteration(mainContext_, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
}

bool SearchTimer::sleep(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // sleep returns false when cancelled and true when the period passed.
  return !wake_.wait_for(lock, period, [this] { return cancelled_; });
}

bool SearchTimer::cancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void SearchTimer::run() {
  int periods = 1;
  for (;; ++periods) {
    if (!sleep(period_)) return;
    // With kPeriods 2, a search that finds nothing ends after the second period.
    if (foundCount_() != 0 || periods == kPeriods) break;
  }
  invokeAndWait(mainContext_, [this, periods] {
    // Checked again on the main thread: the destructor may have cancelled in the meantime.
    if (!cancelled()) finish_(periods);
  });
}

}  // namespace km::app
