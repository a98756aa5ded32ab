#pragma once

// An in-memory network of SNMP agents for the tests of everything that speaks SNMP: each agent has
// an address and a port, hears the requests sent there and to its network's broadcast address, and
// answers with the datagrams of its script. Answers are queued as the request is sent; a receive
// with none queued waits, as a socket does, until the deadline or the cancel. It fails the way UDP
// does: no channel to a name, a broadcast only to IPv4, a datagram beyond the room given is dropped
// as too large, and undecodable requests are not answered.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPTransport.h"
#include "SnmpTestMessages.h"

namespace km::test {

class MemorySnmpNetwork final : public SnmpTransport {
 public:
  // The datagrams an agent sends back for a request; index counts the requests it heard before.
  using Reply = std::function<std::vector<Octets>(const SeenRequest& request, std::size_t index)>;

  struct Agent {
    std::string address;
    Reply reply;
    std::string broadcast;  // its network's broadcast address; empty: it hears no broadcast
    int port = 161;
  };

  // One receive of a channel: the deadline it was given, and how it ended.
  struct Wait {
    SnmpClock::time_point deadline;
    SnmpReceiveStatus ending;
  };

  void addAgent(Agent agent);
  // What the agents heard, in order: a broadcast once for each agent it reached.
  std::vector<SeenRequest> requests() const;
  // Every receive of every channel, in order.
  std::vector<Wait> waits() const;

  std::unique_ptr<SnmpChannel> openUnicast(std::string_view address, int port, const StopToken* cancel) override;
  std::unique_ptr<SnmpChannel> openBroadcast(std::span<const std::string> addresses, int port,
                                             const StopToken* cancel) override;

  class Channel;

 private:
  // A datagram on its way to a channel.
  struct Delivery {
    std::string sender;
    Octets octets;
  };
  // The answers of the agents at these indices to one request.
  std::vector<Delivery> deliver(const std::vector<std::size_t>& agents, std::span<const std::uint8_t> request);
  void recordWait(Wait wait);

  mutable std::mutex mutex_;
  std::vector<Agent> agents_;
  std::vector<std::size_t> heard_;  // per agent
  std::vector<SeenRequest> requests_;
  std::vector<Wait> waits_;
};

// One scripted agent at kAddress, port 161, on a network of its own whose broadcast address is
// kBroadcast, and the options that reach it.
struct ScriptedSnmpAgent {
  static constexpr char kAddress[] = "192.0.2.50";
  static constexpr char kBroadcast[] = "192.0.2.255";

  explicit ScriptedSnmpAgent(MemorySnmpNetwork::Reply reply) {
    network.addAgent({kAddress, std::move(reply), kBroadcast, 161});
    options.transport = &network;
  }
  std::vector<SeenRequest> requests() const { return network.requests(); }

  MemorySnmpNetwork network;
  SnmpRequestOptions options;
};

}  // namespace km::test
