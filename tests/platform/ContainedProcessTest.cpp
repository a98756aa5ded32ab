/*
 * Runs shell scripts through runContained and checks how each run ends, what the child process
 * inherits, and that a stop token or a missing program ends a run. runShell wraps /bin/sh -c with
 * a deadline counted from the call, an optional stop token and a 4096-byte output cap, which the
 * size checks below compare against.
 */
#include "platform/ContainedProcess.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace km {
namespace {

using namespace std::chrono_literals;

ContainedResult runShell(const std::string& script, std::chrono::milliseconds timeout = 5s,
                         const StopToken* stop = nullptr, std::size_t cap = 4096) {
  return runContained("/bin/sh", {"-c", script}, Deadline::in(timeout), stop, cap);
}

TEST(ContainedProcess, EachEndIsToldApart) {
  const struct {
    const char* what;
    const char* script;
    ContainedEnd end;
    int status;
    const char* output;
  } cases[] = {
      {"an answer", "printf answer", ContainedEnd::Exited, 0, "answer"},
      {"a failure", "printf half; exit 3", ContainedEnd::Exited, 3, "half"},
      {"a crash", "kill -SEGV $$", ContainedEnd::Crashed, SIGSEGV, ""},
      {"a runaway", "exec sleep 30", ContainedEnd::TimedOut, 0, ""},
      {"output closed, then a hang", "exec >&-; exec sleep 30", ContainedEnd::TimedOut, 0, ""},
      {"a flood", "yes", ContainedEnd::TooLarge, 0, ""},
  };
  // Each case gets a 1 s deadline. The 10 s bound shows that a runaway, even one that has closed
  // its output, is ended by the deadline rather than waited out. A crash reports its signal as
  // status.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const ContainedResult result = runShell(c.script, 1s);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.status, c.status);
    // Flood output is cut off at the cap, so only its size is checked.
    if (c.end != ContainedEnd::TooLarge) EXPECT_EQ(result.output, c.output);
    EXPECT_LE(result.output.size(), 4096u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "nothing outlives its deadline for long";
  }
}

TEST(ContainedProcess, TheChildGetsNothingItWasNotGiven) {
  setenv("KM_SECRET_TOKEN", "do-not-hand-on", 1);
  // The eventfd would pass through a plain exec; the expected "fds: 0 1 2 3" shows only standard
  // streams reach the child, with 3 being ls's own directory.
  const UniqueFd inherited(eventfd(0, 0));  // without close-on-exec
  const ContainedResult result = runShell(
      "env; echo fds: $(ls /proc/self/fd | tr '\\n' ' '); read line && echo read; "
      "echo tty $(cut -d' ' -f7 /proc/self/stat)");
  // Removed only after the run, so the child is started with it set.
  unsetenv("KM_SECRET_TOKEN");
  ASSERT_EQ(result.end, ContainedEnd::Exited) << result.error;
  EXPECT_EQ(result.output.find("KM_SECRET_TOKEN"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("HOME="), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("fds: 0 1 2 3\n"), std::string::npos) << "only 0-2 and ls's own directory: " << result.output;
  EXPECT_EQ(result.output.find("read\n"), std::string::npos) << "standard input is empty";
  EXPECT_NE(result.output.find("tty 0\n"), std::string::npos) << "no controlling terminal: " << result.output;
}

TEST(ContainedProcess, TheStopTokenEndsItAtOnce) {
  StopToken stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    // The cancel comes after 100 ms against a 30 s deadline, so a Stopped end within 10 s can only
    // come from the token.
    stop.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const ContainedResult result = runShell("exec sleep 30", 30s, &stop);
  stopper.join();
  EXPECT_EQ(result.end, ContainedEnd::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ContainedProcess, AProgramThatIsNotThereIsNotStarted) {
  // An empty argument list and a 16-byte cap; the run fails before any output, with a message in
  // error.
  const ContainedResult result = runContained("/nonexistent/program", {}, Deadline::in(1s), nullptr, 16);
  EXPECT_EQ(result.end, ContainedEnd::NotStarted);
  EXPECT_FALSE(result.error.empty());
}

}  // namespace
}  // namespace km
