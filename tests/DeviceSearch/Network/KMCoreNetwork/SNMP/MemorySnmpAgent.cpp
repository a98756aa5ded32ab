/*
 * Implements an in-memory SNMP network for tests. openUnicast matches agents registered with
 * addAgent on address and port, openBroadcast on broadcast address and port. A channel's send
 * hands the datagram to deliver, which parses it once, records it, and collects each reached
 * agent's scripted replies with that agent's address as sender. receive then gives the queued
 * datagrams out in order and records each wait's deadline and status. One mutex guards the agents,
 * reply counters, recorded requests and waits.
 */
#include "MemorySnmpAgent.h"

#include <poll.h>

#include <algorithm>
#include <deque>

namespace km::test {

// The agent indexes are fixed at open time; replies are produced during send and held in queue_
// until received.
class MemorySnmpNetwork::Channel final : public SnmpChannel {
 public:
  Channel(MemorySnmpNetwork& network, std::vector<std::size_t> agents, const StopToken* cancel)
      : network_(network), agents_(std::move(agents)), cancel_(cancel) {}

  bool send(std::span<const std::uint8_t> datagram, SnmpClock::time_point) override {
    // After a cancel, nothing is delivered and false is returned.
    if (cancelled()) return false;
    for (auto& delivery : network_.deliver(agents_, datagram)) queue_.push_back(std::move(delivery));
    return true;
  }

  SnmpReceived receive(std::span<std::uint8_t> room, SnmpClock::time_point deadline) override {
    SnmpReceived received = next(room, deadline);
    // Every receive is recorded whatever its status, so tests can check the deadlines that callers
    // used.
    network_.recordWait({deadline, received.status});
    return received;
  }

 private:
  SnmpReceived next(std::span<std::uint8_t> room, SnmpClock::time_point deadline) {
    while (queue_.empty()) {
      if (cancelled()) return {SnmpReceiveStatus::Cancelled, 0, {}};
      // Rounded up, so 0.3 ms left becomes 1 ms and still polls once instead of timing out early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SnmpClock::now());
      if (left.count() <= 0) return {SnmpReceiveStatus::TimedOut, 0, {}};
      // Nothing more will come: only the cancel can end the wait early.
      pollfd entry{cancel_ != nullptr ? cancel_->fd() : -1, POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(left.count()));
    }
    // A cancel wins even over datagrams already queued.
    if (cancelled()) return {SnmpReceiveStatus::Cancelled, 0, {}};
    Delivery delivery = std::move(queue_.front());
    queue_.pop_front();
    // An oversized datagram is still taken off the queue and reported as TooLarge with its sender,
    // leaving room untouched.
    if (delivery.octets.size() > room.size()) return {SnmpReceiveStatus::TooLarge, 0, std::move(delivery.sender)};
    std::copy(delivery.octets.begin(), delivery.octets.end(), room.begin());
    return {SnmpReceiveStatus::Datagram, delivery.octets.size(), std::move(delivery.sender)};
  }
  bool cancelled() const { return cancel_ != nullptr && cancel_->cancelled(); }

  MemorySnmpNetwork& network_;
  std::vector<std::size_t> agents_;
  const StopToken* cancel_;
  std::deque<Delivery> queue_;
};

namespace {

// A numeric address without a colon, since every IPv6 form contains one.
bool isIpv4(std::string_view address) {
  return SnmpNumericAddress(address) && address.find(':') == std::string_view::npos;
}

}  // namespace

void MemorySnmpNetwork::addAgent(Agent agent) {
  const std::lock_guard lock(mutex_);
  agents_.push_back(std::move(agent));
  // heard_[i] counts the requests agent i has received and is passed to its script as the reply
  // index.
  heard_.push_back(0);
}

std::vector<SeenRequest> MemorySnmpNetwork::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<MemorySnmpNetwork::Wait> MemorySnmpNetwork::waits() const {
  const std::lock_guard lock(mutex_);
  return waits_;
}

void MemorySnmpNetwork::recordWait(Wait wait) {
  const std::lock_guard lock(mutex_);
  waits_.push_back(wait);
}

std::unique_ptr<SnmpChannel> MemorySnmpNetwork::openUnicast(std::string_view address, int port,
                                                           const StopToken* cancel) {
  // Non-numeric addresses get no channel; a numeric one matching no agent still opens a channel
  // that never hears anything.
  if (!SnmpNumericAddress(address)) return nullptr;
  std::vector<std::size_t> reached;
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < agents_.size(); ++i) {
    if (agents_[i].address == address && agents_[i].port == port) reached.push_back(i);
  }
  return std::make_unique<Channel>(*this, std::move(reached), cancel);
}

std::unique_ptr<SnmpChannel> MemorySnmpNetwork::openBroadcast(std::span<const std::string> addresses, int port,
                                                             const StopToken* cancel) {
  std::vector<std::size_t> reached;
  bool usable = false;
  const std::lock_guard lock(mutex_);
  for (const std::string& address : addresses) {
    if (!isIpv4(address)) continue;
    usable = true;
    for (std::size_t i = 0; i < agents_.size(); ++i) {
      if (agents_[i].broadcast == address && agents_[i].port == port) reached.push_back(i);
    }
  }
  // Null only when no address was IPv4; an agent matched by two listed addresses is reached twice.
  if (!usable) return nullptr;
  return std::make_unique<Channel>(*this, std::move(reached), cancel);
}

std::vector<MemorySnmpNetwork::Delivery> MemorySnmpNetwork::deliver(const std::vector<std::size_t>& agents,
                                                                    std::span<const std::uint8_t> request) {
  std::vector<Delivery> deliveries;
  const auto seen = readRequest(Octets(request.begin(), request.end()));
  // A datagram that does not parse reaches no agent and is not recorded.
  if (!seen) return deliveries;
  for (const std::size_t i : agents) {
    Reply reply;
    std::string sender;
    std::size_t index = 0;
    {
      const std::lock_guard lock(mutex_);
      // Recorded once per agent reached, so a broadcast heard by three agents adds three entries.
      requests_.push_back(*seen);
      // The first request an agent hears gets index 0, the next 1, so a script can answer each
      // repeat differently.
      index = heard_[i]++;
      reply = agents_[i].reply;
      sender = agents_[i].address;
    }
    // Outside the lock: a script may look at what the network heard.
    for (Octets& octets : reply(*seen, index)) deliveries.push_back({sender, std::move(octets)});
  }
  return deliveries;
}

}  // namespace km::test
