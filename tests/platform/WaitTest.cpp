/*
 * Tests waitFor, which polls a span of pollfd entries until one is ready, a StopToken is
 * cancelled, or a Deadline passes. Pipes supply descriptors that are either ready, because a byte
 * has been written, or quiet. The tests check that revents is reported per entry, that a stop wins
 * over readiness, that an interrupting signal does not end the wait early, and that a past
 * deadline polls nothing.
 */
#include "platform/Wait.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace km {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Owns both ends of a pipe and closes them when destroyed, skipping the -1 left by a failed
// pipe().
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    for (const int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST(Wait, TellsWhichDescriptorIsReady) {
  Pipe quiet, talking;
  ASSERT_EQ(::write(talking.writeEnd(), "x", 1), 1);
  // poll ignores a negative descriptor, so its revents stays 0.
  pollfd fds[3] = {{quiet.readEnd(), POLLIN, 0}, {-1, POLLIN, 0}, {talking.readEnd(), POLLIN, 0}};
  StopToken stop;
  EXPECT_EQ(waitFor(fds, &stop, Deadline::in(5s)), WaitResult::Ready);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_EQ(fds[1].revents, 0);
  EXPECT_EQ(fds[2].revents, POLLIN);
}

TEST(Wait, EndsAtTheStopTokenBeforeAnythingReady) {
  Pipe talking;
  ASSERT_EQ(::write(talking.writeEnd(), "x", 1), 1);
  pollfd ready{talking.readEnd(), POLLIN, 0};
  StopToken already;
  // Cancelled before the call, so the result is Stopped even though the pipe is readable, and
  // revents stays 0.
  already.cancel();
  EXPECT_EQ(waitFor(std::span(&ready, 1), &already, Deadline::in(5s)), WaitResult::Stopped);
  EXPECT_EQ(ready.revents, 0);

  Pipe quiet;
  pollfd idle{quiet.readEnd(), POLLIN, 0};
  StopToken later;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    later.cancel();
  });
  const auto start = Clock::now();
  // With Deadline::never(), only the cancel from the other thread can end this wait.
  EXPECT_EQ(waitFor(std::span(&idle, 1), &later, Deadline::never()), WaitResult::Stopped);
  stopper.join();
  EXPECT_LT(Clock::now() - start, 5s);
}

void ignore(int) {}

TEST(Wait, ASignalDoesNotEndTheWaitBeforeItsDeadline) {
  struct sigaction action {};
  action.sa_handler = ignore;  // no SA_RESTART: poll fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  Pipe quiet;
  pollfd idle{quiet.readEnd(), POLLIN, 0};
  const pthread_t waiter = pthread_self();
  std::thread signaller([&] {
    std::this_thread::sleep_for(50ms);
    pthread_kill(waiter, SIGUSR1);
  });
  const auto start = Clock::now();
  const WaitResult result = waitFor(std::span(&idle, 1), nullptr, Deadline::in(300ms));
  const auto waited = Clock::now() - start;
  signaller.join();
  sigaction(SIGUSR1, &previous, nullptr);
  // The wait lasts the full 300ms even though the signal arrives after about 50ms.
  EXPECT_EQ(result, WaitResult::TimedOut);
  EXPECT_GE(waited, 300ms);
}

TEST(Wait, APassedDeadlinePollsNothing) {
  Pipe talking;
  ASSERT_EQ(::write(talking.writeEnd(), "x", 1), 1);
  pollfd ready{talking.readEnd(), POLLIN, 0};
  EXPECT_EQ(waitFor(std::span(&ready, 1), nullptr, Deadline(Clock::now() - 1ms)), WaitResult::TimedOut);
  EXPECT_EQ(ready.revents, 0);
}

}  // namespace
}  // namespace km
