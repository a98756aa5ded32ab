/*
 * Checks SearchTimer by pumping the default GLib main context until the finish callback fires.
 * Each run counts checks and periods, and notes which thread finished. The first test expects a
 * second period only when the first check found nothing. The second expects a destroyed timer
 * never to call finish.
 */
#include "app/SearchTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/RunLoop.h"

namespace km::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kPeriod = 30ms;

struct TimerRun {
  int checks = 0;
  int finishes = 0;
  int periods = 0;
  bool finishedOnMainThread = false;
};

// Runs a timer whose found count is `found` from the given check on (0: never), until it finishes.
TimerRun runTimer(int foundFromCheck) {
  TimerRun run;
  std::atomic<int> checks{0};
  const auto mainThread = std::this_thread::get_id();
  // The check returns 1 from check number foundFromCheck on; with 0 the `foundFromCheck > 0` term
  // keeps every check at 0. The counter is atomic because the test waits from another thread while
  // the check runs.
  SearchTimer timer(
      kPeriod, [&] { return ++checks >= foundFromCheck && foundFromCheck > 0 ? std::size_t{1} : std::size_t{0}; },
      [&](int periods) {
        run.periods = periods;
        ++run.finishes;
        run.finishedOnMainThread = std::this_thread::get_id() == mainThread;
      });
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
  {
    SearchTimer timer(1h, [] { return std::size_t{0}; }, [&](int) { ++finishes; });
  }
  {
    // Cancelled while its hand-over waits for the main thread.
    std::atomic<bool> checked{false};
    SearchTimer timer(1ms, [&] {
      checked = true;
      return std::size_t{1};
    }, [&](int) { ++finishes; });
    while (!checked) std::this_thread::sleep_for(1ms);
  }
  // Pumping the main context for 20 ms lets any queued hand-over run, so a finish that slipped
  // through would be counted.
  runRunLoopUntil([] { return false; }, 20ms, g_main_context_default());
  EXPECT_EQ(finishes, 0);
}

}  // namespace
}  // namespace km::app
