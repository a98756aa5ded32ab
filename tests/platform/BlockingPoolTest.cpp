#include "platform/BlockingPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace km {
namespace {

using namespace std::chrono_literals;

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

// The count before a pool starts, once a first thread has come and gone: a sanitizer starts a thread
// of its own with the process's second.
int countBefore() {
  std::thread([] {}).join();
  return threadCount();
}

// Tasks that block until opened, as a lookup blocks on a silent name server; shared with the tasks
// since their callers may leave before they end.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
  int most = 0;
  int ended = 0;

  void pass() {
    std::unique_lock lock(mutex);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    --inside;
    ++ended;
    changed.notify_all();
  }
  void release() {
    const std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool waitFor(auto condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, condition);
  }
};

TEST(BlockingPool, RunsAtMostItsThreadsAtOnceAndEveryTaskQueuedBeyond) {
  const int before = countBefore();
  auto gate = std::make_shared<Gate>();
  {
    BlockingPool pool(2);
    for (int i = 0; i < 6; ++i) pool.run([gate] { gate->pass(); });
    ASSERT_TRUE(gate->waitFor([&] { return gate->inside == 2; }));
    EXPECT_EQ(threadCount(), before + 2);
    gate->release();
    ASSERT_TRUE(gate->waitFor([&] { return gate->ended == 6; }));
  }
  EXPECT_EQ(gate->most, 2);
  // Joined, none left behind.
  EXPECT_EQ(threadCount(), before);
}

TEST(BlockingPool, AnIdlePoolHoldsNoThread) {
  const int before = countBefore();
  BlockingPool pool(4);
  auto gate = std::make_shared<Gate>();
  gate->release();
  for (int i = 0; i < 4; ++i) pool.run([gate] { gate->pass(); });
  ASSERT_TRUE(gate->waitFor([&] { return gate->ended == 4; }));
  // A thread ends just after its last task: wait for its exit, not for the task.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (threadCount() != before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(threadCount(), before);
}

TEST(BlockingPool, ItsEndDropsTheQueuedTasksAndDoesNotWaitOutABlockedOne) {
  auto gate = std::make_shared<Gate>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  const auto start = std::chrono::steady_clock::now();
  {
    BlockingPool pool(1);
    pool.run([gate] { gate->pass(); });
    pool.run([ran] { ++*ran; });
    ASSERT_TRUE(gate->waitFor([&] { return gate->inside == 1; }));
  }
  // Far below the blocked task's own end, which only comes after.
  EXPECT_LT(std::chrono::steady_clock::now() - start, BlockingPool::kExitWait + 5s);
  gate->release();
  ASSERT_TRUE(gate->waitFor([&] { return gate->ended == 1; }));
  EXPECT_EQ(*ran, 0);
}

}  // namespace
}  // namespace km
