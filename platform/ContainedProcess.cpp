#include "platform/ContainedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/UniqueFd.h"
#include "platform/Wait.h"

namespace km {
namespace {

// The library path, so that the child loads the libraries its parent loaded, and the sanitizers'
// settings, so that a sanitizer build's child reports as its parent does; nothing else of the
// environment (a proxy's credentials, a session's tokens) reaches the child.
constexpr const char* kHandedOnEnvironment[] = {"LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                                "TSAN_OPTIONS"};

// How often a child that has closed its output is looked at until it exits.
constexpr std::chrono::milliseconds kExitLook{5};

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

ContainedResult killed(pid_t pid, ContainedEnd end, ContainedResult result) {
  kill(pid, SIGKILL);
  reap(pid);
  result.end = end;
  return result;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child's descriptors: 0 and 2 as said, 1 the pipe, nothing else.
  bool set(int outputFd) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    return posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, outputFd, 1) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
           posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0;
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

ContainedResult runContained(const std::string& program, const std::vector<std::string>& args, Deadline deadline,
                             const StopToken* stop, std::size_t outputCap, std::span<const char* const> handedOn) {
  ContainedResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  const UniqueFd reading(pipeFds[0]);
  pid_t pid = -1;
  {
    const UniqueFd writing(pipeFds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (const auto names : {std::span<const char* const>(kHandedOnEnvironment), handedOn}) {
      for (const char* name : names) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
      }
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    SpawnSetup setup;
    if (!setup.set(writing.get())) {
      result.error = "cannot set up the child";
      return result;
    }
    if (const int error = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                                      envp.data());
        error != 0) {
      result.error = std::strerror(error);
      return result;
    }
  }

  char buffer[16384];
  for (;;) {
    pollfd output{reading.get(), POLLIN, 0};
    // Looked at before each read: a child that never stops writing still ends at the deadline.
    const WaitResult waited = waitFor(std::span(&output, 1), stop, deadline);
    if (waited == WaitResult::TimedOut) return killed(pid, ContainedEnd::TimedOut, std::move(result));
    if (waited != WaitResult::Ready) return killed(pid, ContainedEnd::Stopped, std::move(result));
    if (!(output.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(reading.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.output.size() + static_cast<std::size_t>(n) > outputCap) {
      return killed(pid, ContainedEnd::TooLarge, std::move(result));
    }
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  // Its output closed: it is exiting. It still has until the deadline to do so.
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.end = WIFSIGNALED(status) ? ContainedEnd::Crashed : ContainedEnd::Exited;
      result.status = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
      return result;
    }
    if (done < 0 && errno != EINTR) {
      result.end = ContainedEnd::Exited;
      result.status = -1;
      return result;
    }
    if (deadline.expired()) return killed(pid, ContainedEnd::TimedOut, std::move(result));
    const Deadline look(std::min(deadline.at(), Deadline::Clock::now() + kExitLook));
    if (waitFor({}, stop, look) == WaitResult::Stopped) return killed(pid, ContainedEnd::Stopped, std::move(result));
  }
}

}  // namespace km
