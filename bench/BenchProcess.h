#pragma once

// What the benchmarks that run inside the avahi-net fixture share: their options, the child
// processes they start (the publisher on the other side's bus, avahi-browse) and the wait for the
// client side's daemon to settle.
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace km::bench {

// The publisher announces four services per host, as a printer announces IPP, IPPS, the raw port and
// LPD, each host with an address of its own: the search groups a host's services into one device.
inline constexpr int kServicesPerHost = 4;

// The threads of this process now (Threads in /proc/self/status); 0 when it cannot be read.
inline int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

// The most threads this process has had since made, sampled every millisecond by a thread of its
// own (counted too) until stop().
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this] {
          while (running_.load()) {
            peak_ = std::max(peak_.load(), threadCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ThreadPeak() { stop(); }
  ThreadPeak(const ThreadPeak&) = delete;
  ThreadPeak& operator=(const ThreadPeak&) = delete;

  int stop() {
    running_ = false;
    if (sampler_.joinable()) sampler_.join();
    return peak_.load();
  }

 private:
  std::atomic<bool> running_{true};
  std::atomic<int> peak_{0};
  std::thread sampler_;  // last: starts once the rest is there
};

// The number after `name` on the command line, or fallback.
inline long optionValue(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's standard output
};

// Starts argv (looked up on PATH) with this environment, on the D-Bus system bus busAddress when
// one is given; pid -1 when it could not start.
inline Child spawn(std::vector<std::string> argv, const char* busAddress) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    if (!busAddress || std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0) environment.emplace_back(*e);
  }
  if (busAddress) environment.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + busAddress);
  const auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  Child child;
  auto args = pointers(argv);
  auto env = pointers(environment);
  if (posix_spawnp(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  return child;
}

// The CPU time the avahi-daemon of pidFile has used, if known.
inline std::optional<double> daemonCpuSeconds(const std::string& pidFile) {
  FILE* file = std::fopen(pidFile.c_str(), "r");
  if (!file) return std::nullopt;
  int pid = 0;
  const bool read = std::fscanf(file, "%d", &pid) == 1;
  std::fclose(file);
  if (!read) return std::nullopt;
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return std::nullopt;
  char line[1024] = {};
  const bool got = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* fields = got ? std::strrchr(line, ')') : nullptr;
  unsigned long user = 0, system = 0;
  // After the name: state and 10 more fields, then utime and stime.
  if (!fields || std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) {
    return std::nullopt;
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Both sides' daemons: the client's /run is bound here; the publisher's run directory lies beside
// its bus socket, which KM_AVAHI_PUBLISHER_BUS names.
inline std::vector<std::string> daemonPidFiles() {
  std::vector<std::string> files{"/run/avahi-daemon/pid"};
  constexpr std::string_view kPrefix = "unix:path=";
  const char* bus = std::getenv("KM_AVAHI_PUBLISHER_BUS");
  const std::string_view address = bus ? bus : "";
  if (address.starts_with(kPrefix)) {
    const std::string socket(address.substr(kPrefix.size()));
    files.push_back(socket.substr(0, socket.rfind('/')) + "/run/avahi-daemon/pid");
  }
  return files;
}

// Until both sides' daemons are idle: after a publish they exchange the new services'
// announcements and queries, after a run they free what it left, for tens of seconds at a thousand
// services; a run that starts meanwhile measures those.
inline void waitForQuietDaemon() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const std::string& pidFile : daemonPidFiles()) {
    auto before = daemonCpuSeconds(pidFile);
    while (before && std::chrono::steady_clock::now() < deadline) {
      usleep(500'000);
      const auto after = daemonCpuSeconds(pidFile);
      if (!after || *after - *before < 0.02) break;
      before = after;
    }
  }
}

}  // namespace km::bench
