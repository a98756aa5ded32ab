#pragma once

// What the benchmarks that run inside the avahi-net fixture share: their options, the child
// processes they start (the publisher on the other side's bus, avahi-browse) and the wait for the
// client side's daemon to settle.
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace km::bench {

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

// The CPU time the client side's daemon has used (the fixture binds its /run here), if known.
inline std::optional<double> daemonCpuSeconds() {
  FILE* pidFile = std::fopen("/run/avahi-daemon/pid", "r");
  if (!pidFile) return std::nullopt;
  int pid = 0;
  const bool read = std::fscanf(pidFile, "%d", &pid) == 1;
  std::fclose(pidFile);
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

// Until the client side's daemon is idle: after a publish it takes in the publisher's repeated
// announcements, after a run it frees what the run left, for seconds at a thousand services; a run
// that starts meanwhile measures those.
inline void waitForQuietDaemon() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto before = daemonCpuSeconds();
  while (before && std::chrono::steady_clock::now() < deadline) {
    usleep(500'000);
    const auto after = daemonCpuSeconds();
    if (!after || *after - *before < 0.02) return;
    before = after;
  }
}

}  // namespace km::bench
