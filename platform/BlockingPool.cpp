/*
 * Queued tasks run on threads that share one State with the pool through a shared_ptr, so a thread
 * detached at destruction still owns its mutex and queue. Each thread drains the queue and then
 * records its id in unjoined. The next run() or the destructor takes those handles out of threads_
 * through takeEnded() and joins them outside the lock.
 */
#include "platform/BlockingPool.h"

#include <algorithm>
#include <utility>

namespace km {

BlockingPool::BlockingPool(std::size_t maxThreads)
    : maxThreads_(std::max<std::size_t>(maxThreads, 1)), state_(std::make_shared<State>()) {}

BlockingPool::~BlockingPool() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> ended;
  std::vector<std::thread> busy;
  {
    std::unique_lock lock(state_->mutex);
    // Emptying the queue first makes each running thread end after its current task, and the
    // dropped tasks are destroyed only after the lock is released.
    dropped.swap(state_->tasks);
    state_->ended.wait_for(lock, kExitWait, [this] { return state_->running == 0; });
    ended = takeEnded();
    busy = std::move(threads_);
  }
  for (auto& thread : ended) thread.join();
  // Inside a call that cannot be interrupted: see the class's comment.
  for (auto& thread : busy) thread.detach();
}

void BlockingPool::run(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    const std::lock_guard lock(state_->mutex);
    ended = takeEnded();
    state_->tasks.push_back(std::move(task));
    // Every running thread takes tasks until none waits, so one more is needed only below the maximum.
    if (state_->running < maxThreads_) {
      threads_.emplace_back(work, state_);
      ++state_->running;
    }
  }
  for (auto& thread : ended) thread.join();
}

BlockingPool& BlockingPool::shared() {
  static BlockingPool pool(kSharedThreads);
  return pool;
}

void BlockingPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->tasks.empty()) {
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds is released outside the lock
    lock.lock();
  }
  --state->running;
  // Only the id is recorded, because a thread cannot join itself; its handle is joined by whoever
  // next calls takeEnded().
  state->unjoined.push_back(std::this_thread::get_id());
  state->ended.notify_all();
}

std::vector<std::thread> BlockingPool::takeEnded() {
  std::vector<std::thread> ended;
  for (const auto id : state_->unjoined) {
    const auto thread = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    // A thread adds its id under the mutex that run() holds while storing its handle, so every id
    // here is found in threads_.
    ended.push_back(std::move(*thread));
    threads_.erase(thread);
  }
  state_->unjoined.clear();
  return ended;
}

}  // namespace km
