#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace km::search {

// A sleep that another thread can cut short; clocks wait on it.
class Sleeper {
 public:
  // Wakes the sleeper for good: every later wait returns false at once.
  void cancel();
  bool cancelled() const;

  // Waits until period has passed on the steady clock; false when cancelled first.
  bool waitFor(std::chrono::milliseconds period);
  // Waits until reached() holds, checked whenever poke() is called; false when cancelled first.
  bool waitUntil(const std::function<bool()>& reached);
  // Makes a waitUntil look at its condition again.
  void poke();

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
};

// The clock that times the search: the steady clock in the program, one a test steps by hand.
class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  virtual ~Clock() = default;
  // Blocks for period of this clock's time; false when sleeper was cancelled first.
  virtual bool sleepFor(Duration period, Sleeper& sleeper) = 0;
};

// The process's steady clock.
std::shared_ptr<Clock> steadyClock();

}  // namespace km::search
