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
// nothing has been found by then, and then runs finish on the thread that iterates the main
// context, waiting until it has run.
class SearchTimer {
 public:
  static constexpr int kPeriods = 2;

  // foundCount is called on the timer's thread and must be safe there; finish learns how many
  // periods the search took.
  SearchTimer(std::chrono::milliseconds period, std::function<std::size_t()> foundCount,
              std::function<void(int periods)> finish, GMainContext* mainContext = g_main_context_default(),
              std::shared_ptr<Clock> clock = steadyClock());
  // Cancels a timer still running; must be called on the main context's thread.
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
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace km::search
