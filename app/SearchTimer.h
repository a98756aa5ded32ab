#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace km::app {

// The search's timing task: on a thread of its own it waits one period, and a second one when
// nothing has been found by then, and then runs finish on the thread that iterates the main
// context, waiting until it has run.
class SearchTimer {
 public:
  static constexpr int kPeriods = 2;

  // foundCount is called on the timer's thread and must be safe there; finish learns how many
  // periods the search took.
  SearchTimer(std::chrono::milliseconds period, std::function<std::size_t()> foundCount,
              std::function<void(int periods)> finish, GMainContext* mainContext = g_main_context_default());
  // Cancels a timer still running; must be called on the main context's thread.
  ~SearchTimer();
  SearchTimer(const SearchTimer&) = delete;
  SearchTimer& operator=(const SearchTimer&) = delete;

 private:
  void run();
  bool sleep(std::chrono::milliseconds period);
  bool cancelled();

  std::chrono::milliseconds period_;
  std::function<std::size_t()> foundCount_;
  std::function<void(int periods)> finish_;
  GMainContext* mainContext_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace km::app
