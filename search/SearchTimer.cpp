/*
 * Times the search on a thread of its own: it sleeps one period, checks the found count, and
 * sleeps again only when nothing was found, then posts finish to the main context.
 */
#include "search/SearchTimer.h"

#include "search/Worker.h"

namespace km::search {

SearchTimer::SearchTimer(std::chrono::milliseconds period, std::function<std::size_t()> foundCount,
                         std::function<void(int periods)> finish, GMainContext* mainContext,
                         std::shared_ptr<Clock> clock)
    : period_(period),
      foundCount_(std::move(foundCount)),
      finish_(std::move(finish)),
      mainContext_(mainContext),
      clock_(std::move(clock)) {
  thread_ = std::thread([this] { run(); });
}

SearchTimer::~SearchTimer() {
  *cancelled_ = true;
  // Wakes a sleep in progress so the join does not wait out the period.
  sleeper_.cancel();
  thread_.join();
}

void SearchTimer::run() {
  int periods = 1;
  for (;; ++periods) {
    // False means the sleep was cancelled, and then nothing is posted.
    if (!clock_->sleepFor(period_, sleeper_)) return;
    // Count 0 after period 1 loops once more; after period 2 it stops whatever the count.
    if (foundCount_() != 0 || periods == kPeriods) break;
  }
  // The hand-over holds what it needs: the timer may be gone by the time it runs.
  postTo(mainContext_, [finish = finish_, cancelled = cancelled_, periods] {
    if (!*cancelled) finish(periods);
  });
}

}  // namespace km::search
