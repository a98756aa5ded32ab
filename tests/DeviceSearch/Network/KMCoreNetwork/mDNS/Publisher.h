#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace km::test {

// The publisher side's bus, exported by the avahi-net fixture; empty outside it.
inline std::string publisherBus() {
  const char* bus = std::getenv("KM_AVAHI_PUBLISHER_BUS");
  return bus ? bus : "";
}

// One avahi-publish process talking to the publisher side's daemon; what it publishes is withdrawn
// when the process ends, at the latest when this object goes.
class Publisher {
 public:
  // arguments: what follows "avahi-publish", e.g. {"-s", "Office", "_ipp._tcp", "631", "note=Lab"}.
  explicit Publisher(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    outputFd_ = pipeFds[0];
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) environment.emplace_back(*e);
    }
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + publisherBus());
    std::vector<std::string> argv{"avahi-publish"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    if (posix_spawnp(&pid_, "avahi-publish", &actions, nullptr, pointers(argv).data(), pointers(environment).data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
  }
  ~Publisher() {
    withdraw();
    if (outputFd_ >= 0) close(outputFd_);
  }
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Waits until the daemon has established the entry (probing done, RFC 6762 §8); false when the
  // process ended or said nothing of the kind within the limit.
  bool established(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find("Established under name") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (pid_ < 0 || left.count() <= 0) return false;
      pollfd readable{outputFd_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t got = read(outputFd_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output_.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  const std::string& output() const { return output_; }

  // Ends the process; the daemon withdraws its entries with goodbye packets (RFC 6762 §10.1).
  void withdraw() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  }
  pid_t pid_ = -1;
  int outputFd_ = -1;
  std::string output_;
};

}  // namespace km::test
