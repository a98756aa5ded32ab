#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace km::test {

// A dbus-daemon of the test's own, made this process's system bus: the backend's connections go
// there, and a fake avahi-daemon serves them. maxReplies sets how many calls of one connection the
// bus lets wait for their replies (max_replies_per_connection); it refuses the rest.
class PrivateBus {
 public:
  PrivateBus() = default;
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Skips the test where there is no dbus-daemon.
  void start(std::optional<int> maxReplies = std::nullopt) {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) GTEST_SKIP() << "needs dbus-daemon";
    const std::string limit =
        maxReplies ? "<limit name=\"max_replies_per_connection\">" + std::to_string(*maxReplies) + "</limit>" : "";
    gchar* config = nullptr;
    const int configFd = g_file_open_tmp("kmtest-bus-XXXXXX.conf", &config, nullptr);
    ASSERT_GE(configFd, 0);
    close(configFd);
    config_ = config;
    g_free(config);
    // An abstract socket: nothing to remove afterwards.
    const std::string xml =
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy>" + limit + "</busconfig>";
    ASSERT_TRUE(g_file_set_contents(config_.c_str(), xml.c_str(), -1, nullptr));
    const std::string configArgument = "--config-file=" + config_;
    int out = -1;
    const gchar* argv[] = {daemon, configArgument.c_str(), "--nofork", "--nopidfile", "--print-address=1", nullptr};
    const bool spawned = g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                                  G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &pid_, nullptr, &out,
                                                  nullptr, nullptr);
    g_free(daemon);
    ASSERT_TRUE(spawned);
    address_ = readLine(out);
    close(out);
    ASSERT_FALSE(address_.empty());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (!config_.empty()) unlink(config_.c_str());
    config_.clear();
  }

  const std::string& address() const { return address_; }

  // A line of a child's output.
  static std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  GPid pid_ = 0;
  std::string config_;
  std::string address_;
};

}  // namespace km::test
