#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "search/Clock.h"

namespace km::search {

// The search's timing task: on a thread of its own it waits one period, and a second one when
// nothing has been found by then, and then hands finish to the thread that iterates the main
// context.
class SearchTimer {
 public:
  static constexpr int kPeriods = 2;

  // foundCount is called on the timer's thread and must be safe there; finish learns how many
  // periods the search took.
  SearchTimer(std::chrono::milliseconds period, std::function<std::size_t()> foundCount,
              std::function<void(int periods)> finish, GMainContext* mainContext = g_main_context_default(),
              std::shared_ptr<Clock> clock = steadyClock());
  // Cancels a timer still running, and a hand-over still on its way; must be called on the main
  // context's thread. Waits only for the timing thread, which is never held by the main context.
  ~SearchTimer();
  SearchTimer(const SearchTimer&) = delete;
  SearchTimer& operator=(const SearchTimer&) = delete;

 private:
  void run();

  std::chrono::milliseconds period_;
  std::function<std::size_t()> foundCount_;
  std::function<void(int periods)> finish_;
  GMainContext* mainContext_;
  std::shared_ptr<Clock> clock_;
  Sleeper sleeper_;
  // Read by the hand-over on the main context's thread, which may come after the timer has gone.
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace km::search
