/*
 * Tests the run-loop helpers on a fresh GMainContext pushed as the thread default. They cover
 * one-shot timers that a dropped handle cancels, descriptor watches that end once the callback
 * returns false, and invokeAndWait, which runs work on the loop's thread while its caller blocks
 * until the work is done.
 */
#include "platform/RunLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace km {
namespace {

using namespace std::chrono_literals;

// A private context pushed as the thread default, as a worker thread's run loop would be.
class ThreadRunLoop : public testing::Test {
 protected:
  void SetUp() override { g_main_context_push_thread_default(context_); }
  void TearDown() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  // Created with the fixture, pushed in SetUp, and popped and released in TearDown, so each test
  // gets its own context.
  GMainContext* context_ = g_main_context_new();
};

TEST_F(ThreadRunLoop, TimersFireOnceOnTheCurrentRunLoopUnlessCancelled) {
  ASSERT_EQ(currentRunLoop(), context_);
  int fired = 0;
  int cancelled = 0;
  auto timer = scheduleTimer(10ms, [&] { ++fired; });
  {
    // Destroying this handle at the end of the scope cancels its timer, so cancelled must stay 0.
    auto dropped = scheduleTimer(10ms, [&] { ++cancelled; });
  }
  EXPECT_TRUE(timer.active());
  EXPECT_TRUE(runRunLoopUntil([&] { return fired > 0; }, 5s));
  // Running on for 50ms shows that the first timer does not fire a second time.
  runRunLoopUntil([] { return false; }, 50ms);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(timer.active());
}

TEST_F(ThreadRunLoop, WatchesDescriptorsUntilTheCallbackDeclines) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int reads = 0;
  auto watch = watchFd(fds[0], G_IO_IN, [&](GIOCondition) {
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    // Returning false after the second byte ends the watch, so the third byte written below is
    // never read.
    return ++reads < 2;
  });
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  EXPECT_TRUE(runRunLoopUntil([&] { return reads == 2; }, 5s));
  ASSERT_EQ(write(fds[1], "c", 1), 1);
  runRunLoopUntil([] { return false; }, 50ms);
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(watch.active());
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ThreadRunLoop, InvokeAndWaitRunsOnTheLoopThread) {
  const auto loopThread = std::this_thread::get_id();
  std::thread::id ranOn;
  bool returned = false;
  std::thread worker([&] {
    invokeAndWait(context_, [&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  // The context is free while the worker waits: the work must still wait for the loop's thread.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ranOn, std::thread::id());
  EXPECT_TRUE(runRunLoopUntil([&] { return ranOn != std::thread::id(); }, 5s));
  worker.join();
  EXPECT_EQ(ranOn, loopThread);
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace km
