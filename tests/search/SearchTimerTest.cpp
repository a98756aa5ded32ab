/*
 * Drives SearchTimer on a ManualClock so that each period passes only when the test advances time.
 * Each step first waits until the timer's thread is sleeping, then moves the clock and watches how
 * often the check callback runs. The finish callback must run once, on the main context, after the
 * first period whose check finds something, or after kPeriods when none does. If the timer is
 * destroyed first, the finish callback must never run.
 */
#include "search/SearchTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ManualClock.h"
#include "platform/RunLoop.h"

namespace km::search {
namespace {

using namespace std::chrono_literals;

constexpr auto kPeriod = 5s;

struct TimerRun {
  int checks = 0;
  int finishes = 0;
  int periods = 0;
  bool finishedOnMainThread = false;
};

// Steps a timer whose found count is non-zero from the given check on (0: never) through its
// periods on a hand-stepped clock, until it finishes.
TimerRun runTimer(int foundFromCheck) {
  TimerRun run;
  std::atomic<int> checks{0};
  const auto mainThread = std::this_thread::get_id();
  auto clock = std::make_shared<test::ManualClock>();
  // Every call counts; a call returns 1 once its number reaches foundFromCheck. For example, with
  // 2, call 1 gives 0 and call 2 gives 1, while 0 makes every call give 0.
  SearchTimer timer(
      kPeriod, [&] { return ++checks >= foundFromCheck && foundFromCheck > 0 ? std::size_t{1} : std::size_t{0}; },
      [&](int periods) {
        run.periods = periods;
        ++run.finishes;
        run.finishedOnMainThread = std::this_thread::get_id() == mainThread;
      },
      g_main_context_default(), clock);
  for (int period = 1;; ++period) {
    // A step just short of the period checks nothing.
    clock->waitForSleepers(1);
    clock->advance(kPeriod - 1ms);
    EXPECT_EQ(checks, period - 1);
    // The last millisecond reaches the deadline; the loop then yields until that period's check
    // has run.
    clock->advance(1ms);
    while (checks < period) std::this_thread::yield();
    // This mirrors the timer's own rule: once it decides, it sleeps no more, so another
    // waitForSleepers(1) would block forever.
    const bool decided = (foundFromCheck > 0 && period >= foundFromCheck) || period == SearchTimer::kPeriods;
    if (decided) break;
  }
  // The finish is handed to the main context, so that loop must run before it arrives.
  EXPECT_TRUE(runRunLoopUntil([&] { return run.finishes > 0; }, 10s, g_main_context_default()));
  run.checks = checks;
  return run;
}

TEST(SearchTimer, WaitsASecondPeriodOnlyWhenNothingWasFound) {
  const struct {
    int foundFromCheck;
    int checks;
  } cases[] = {{1, 1}, {2, 2}, {0, 2}};
  for (const auto& c : cases) {
    const TimerRun run = runTimer(c.foundFromCheck);
    EXPECT_EQ(run.checks, c.checks) << c.foundFromCheck;
    EXPECT_EQ(run.periods, c.checks);
    EXPECT_EQ(run.finishes, 1);
    EXPECT_TRUE(run.finishedOnMainThread);
  }
}

TEST(SearchTimer, ACancelledTimerNeverFinishes) {
  int finishes = 0;
  auto clock = std::make_shared<test::ManualClock>();
  {
    // Destroyed during its first sleep, before any check.
    SearchTimer timer(kPeriod, [] { return std::size_t{0}; }, [&](int) { ++finishes; }, g_main_context_default(), clock);
    clock->waitForSleepers(1);
  }
  {
    // Cancelled while its hand-over waits for the main thread.
    std::atomic<bool> checked{false};
    SearchTimer timer(kPeriod, [&] {
      checked = true;
      return std::size_t{1};
    }, [&](int) { ++finishes; }, g_main_context_default(), clock);
    clock->waitForSleepers(1);
    // The check returns 1, so the finish is already on its way to the main context when the
    // block's end destroys the timer.
    clock->advance(kPeriod);
    while (!checked) std::this_thread::yield();
  }
  // Every pending main-context event is run, so any finish that had been handed over would have
  // counted by now.
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
  EXPECT_EQ(finishes, 0);
}

}  // namespace
}  // namespace km::search
