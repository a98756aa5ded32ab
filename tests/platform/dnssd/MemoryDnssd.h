#pragma once

// An in-memory DNS-SD service for tests: services published and withdrawn by the test, a daemon
// that the test stops and starts, resolves that fail on request. Every event reaches its operation
// on that operation's context, when the context next runs; nothing waits.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DnssdBackend.h"

namespace km::dnssd::test {

class MemoryDnssd final : public Backend {
 public:
  struct Service {
    std::string name;
    std::string type;    // with its final dot
    std::string domain;  // with its final dot
    int interfaceIndex = 1;
    Resolution resolution;
  };

  MemoryDnssd();
  ~MemoryDnssd() override;

  void publish(Service service);
  void withdraw(std::string_view name, std::string_view type, int interfaceIndex = 1);
  // Browses and resolves in progress fail, watches learn of it, and new operations fail at once.
  void stopDaemon();
  // Watches learn of it; the published services are announced again to new browses.
  void startDaemon();

  // The next count resolve attempts answer NotFound.
  void failResolves(int count) { failing_ = count; }
  // Resolves started from now on wait for an answer that never comes (a device that is slow to
  // answer); only the daemon's going ends them.
  void holdResolves() { holding_ = true; }
  // Browses started from now on are never taken: a daemon that holds its name but does not answer.
  void silence() { silent_ = true; }
  // Resolve attempts that reached the daemon so far.
  int resolveAttempts() const { return attempts_; }
  std::size_t browses() const { return browses_.size(); }

  std::unique_ptr<Operation> browse(GMainContext* context, std::string_view type, std::string_view domain,
                                    BrowseHandler handler, Error* error) override;
  std::unique_ptr<Operation> resolve(GMainContext* context, std::string_view name, std::string_view type,
                                     std::string_view domain, ResolveHandler handler, Error* error) override;
  std::unique_ptr<Operation> watchDaemon(GMainContext* context, DaemonHandler handler) override;

  class BrowseOperation;
  class ResolveOperation;
  class WatchOperation;

 private:
  void announce(const Service& service, bool removed);

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool running_ = true;
  int failing_ = 0;
  bool holding_ = false;
  bool silent_ = false;
  int attempts_ = 0;
  std::vector<Service> services_;
  std::set<BrowseOperation*> browses_;
  std::set<ResolveOperation*> resolves_;
  std::set<WatchOperation*> watches_;
};

}  // namespace km::dnssd::test
