#include "search/SearchTimer.h"

#include "platform/RunLoop.h"

namespace km::search {

SearchTimer::SearchTimer(std::chrono::milliseconds period, std::function<std::size_t()> foundCount,
                         std::function<void(int periods)> finish, GMainContext* mainContext,
                         std::shared_ptr<Clock> clock)
    : period_(period),
      foundCount_(std::move(foundCount)),
      finish_(std::move(finish)),
      mainContext_(mainContext),
      clock_(std::move(clock)) {
  thread_ = std::thread([this] {
    run();
    done_ = true;
  });
}

SearchTimer::~SearchTimer() {
  sleeper_.cancel();
  // The task may be waiting for this thread to run its hand-over, which then does nothing.
  while (!done_) {
    g_main_context_iteration(mainContext_, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
}

void SearchTimer::run() {
  int periods = 1;
  for (;; ++periods) {
    if (!clock_->sleepFor(period_, sleeper_)) return;
    if (foundCount_() != 0 || periods == kPeriods) break;
  }
  invokeAndWait(mainContext_, [this, periods] {
    if (!sleeper_.cancelled()) finish_(periods);
  });
}

}  // namespace km::search
