#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace km {

// Threads for calls that block and cannot be interrupted (the system resolver's getaddrinfo): at
// most maxThreads run at once, further tasks wait their turn in order. Threads start as tasks come
// and end as soon as none waits, so an idle pool holds none.
//
// A caller may give up on its task (at its deadline, on its cancel) and return without waiting for
// it; the task then runs to its end later. So a task owns, or shares (std::shared_ptr), everything
// it touches, never the caller's stack. Tasks must not throw.
//
// Every thread that ends is joined, by the next run() or the destructor. The destructor drops the
// tasks not started and waits for the running ones, kExitWait at most: a thread still inside its
// call then (a resolver waiting out a silent name server, for tens of seconds) is left to the
// process's end, which ends it, since joining it would hold the exit as long.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t maxThreads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Thread-safe.
  void run(std::function<void()> task);

  // The process's pool, destroyed at exit.
  static BlockingPool& shared();
  static constexpr std::size_t kSharedThreads = 8;
  static constexpr std::chrono::milliseconds kExitWait{500};

 private:
  // What the threads share with the pool: it outlives a thread left to the process's end.
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::function<void()>> tasks;
    std::size_t running = 0;                 // threads started and not ended
    std::vector<std::thread::id> unjoined;   // ended, not yet joined
  };
  static void work(const std::shared_ptr<State>& state);
  // The handles of the ended threads, taken out of threads_ to be joined; under state_->mutex.
  std::vector<std::thread> takeEnded();

  const std::size_t maxThreads_;
  const std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;  // under state_->mutex
};

}  // namespace km
