#pragma once

// The datagram service every SNMP exchange goes through: UDP in the program
// (KMSNMPUdpTransport.cpp), an in-memory network of agents in tests. A transport opens one channel
// per exchange; the channel sends the request and receives until a deadline or a cancel.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/StopToken.h"

namespace km {

using SnmpClock = std::chrono::steady_clock;

enum class SnmpReceiveStatus : std::uint8_t {
  Datagram,   // one whole datagram in the room given
  TooLarge,   // one datagram larger than the room, dropped
  TimedOut,   // nothing came before the deadline
  Cancelled,  // the channel's cancel was cancelled
};

struct SnmpReceived {
  SnmpReceiveStatus status = SnmpReceiveStatus::TimedOut;
  std::size_t length = 0;  // octets of the datagram, at the start of the room
  std::string sender;      // numeric text of the sender's address
};

// One exchange's way to its agent or agents; used by one thread at a time.
class SnmpChannel {
 public:
  virtual ~SnmpChannel() = default;
  // Sends the datagram to each of the channel's addresses; false when it went to none of them
  // (cancelled, or refused by the system).
  virtual bool send(std::span<const std::uint8_t> datagram, SnmpClock::time_point deadline) = 0;
  // The next datagram, or TimedOut at the deadline, or Cancelled at once once cancelled. A deadline
  // already past takes only a datagram that is already there.
  virtual SnmpReceived receive(std::span<std::uint8_t> room, SnmpClock::time_point deadline) = 0;
  // Readable while a datagram waits, for a caller whose one wait watches several exchanges and
  // receives with a deadline already past; -1 where the channel has no descriptor.
  virtual int descriptor() const { return -1; }
};

class SnmpTransport {
 public:
  virtual ~SnmpTransport() = default;
  // A channel to the agent at address (numeric IPv4 or IPv6 text) and port that receives from that
  // agent only. Null for any other address, or when the system gives no socket.
  virtual std::unique_ptr<SnmpChannel> openUnicast(std::string_view address, int port, const StopToken* cancel) = 0;
  // A channel to every IPv4 broadcast address given (others are passed over) at port that receives
  // from anyone. Null when none is left, or when the system gives no socket.
  virtual std::unique_ptr<SnmpChannel> openBroadcast(std::span<const std::string> addresses, int port,
                                                     const StopToken* cancel) = 0;
};

// The program's transport: UDP sockets, one per channel. Stateless, shared by every thread.
SnmpTransport& udpSnmpTransport();

// Whether text is a numeric IPv4 or IPv6 address (an IPv6 one with or without its zone), the only
// kind of address a transport takes. No name is looked up.
bool SnmpNumericAddress(std::string_view text);

// How one request is carried out; every member has the program's default.
struct SnmpRequestOptions {
  SnmpTransport* transport = nullptr;  // null: udpSnmpTransport()
  // Ends the waits at once, from another thread; no further attempt is made.
  const StopToken* cancel = nullptr;
  // When given, every wait ends by it, instead of SnmpWait() after its request.
  std::optional<SnmpClock::time_point> deadline;
  int port = 161;
};

}  // namespace km
