// The UDP transport against scripted agents on loopback, each on a port of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPTransport.h"
#include "SnmpTestMessages.h"
#include "SnmpTestRequests.h"

namespace km {
namespace {

using namespace km::test;
using namespace std::chrono_literals;

// Agents bind only to loopback, so tests give this as the device address.
constexpr char kLoopback[] = "127.0.0.1";

// A scripted agent on 127.0.0.1 at a port the system picks: each request goes to reply, whose
// datagrams are sent back to its sender.
class LoopbackAgent {
 public:
  using Reply = std::function<std::vector<Octets>(const SeenRequest& request)>;

  // Binds to port 0 so the kernel picks a free port, then reads it back with getsockname and opens
  // the stop pipe. If any step fails, no thread starts and port_ stays 0, which every test asserts
  // against.
  explicit LoopbackAgent(Reply reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(stop_) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Writing one byte to the stop pipe wakes the poll in serve so the thread returns before join.
  // Descriptors are closed only after the thread has stopped.
  ~LoopbackAgent() {
    if (thread_.joinable()) {
      const char byte = 0;
      [[maybe_unused]] const auto written = ::write(stop_[1], &byte, 1);
      thread_.join();
    }
    for (const int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  LoopbackAgent(const LoopbackAgent&) = delete;
  LoopbackAgent& operator=(const LoopbackAgent&) = delete;

  int port() const { return port_; }
  // Counts only datagrams that readRequest could parse; locked because serve increments it on its
  // own thread.
  std::size_t requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    Octets buffer(65536);
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // A byte on the stop pipe or a poll error ends the loop; otherwise the socket is readable.
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      // Empty, failed or unparseable datagrams are dropped without a reply and are not counted.
      const auto request = n > 0 ? readRequest(Octets(buffer.begin(), buffer.begin() + n)) : std::nullopt;
      if (!request) continue;
      {
        std::lock_guard lock(mutex_);
        ++requests_;
      }
      // Each datagram the script returns goes back to the sender's address; an empty vector keeps
      // the agent silent.
      for (const Octets& datagram : reply_(*request)) {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
      }
    }
  }

  Reply reply_;
  int fd_ = -1;
  int port_ = 0;
  // Read and write ends of the stop pipe, -1 until pipe succeeds.
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::size_t requests_ = 0;
  std::thread thread_;
};

// Aims at the given port with a five-second deadline, ample for loopback; tests that expect
// silence shorten it.
SnmpRequestOptions at(int port) {
  SnmpRequestOptions options;
  options.port = port;
  options.deadline = SnmpClock::now() + 5s;
  return options;
}

// An answer with a string value padded so that the whole datagram has `size` octets (or one more,
// where the lengths' own octets do not allow it; the caller checks).
Octets answerOfSize(const SeenRequest& request, std::size_t size) {
  // Longer values take longer length fields around them: shorten the value until it fits.
  for (std::size_t n = size; n > 0; --n) {
    // For a target of 1500, the value starts at 1500 octets, which with the surrounding fields is
    // too long. It then shrinks by one octet per try until the encoded datagram is at most 1500,
    // and the caller's EXPECT_EQ catches a result that falls short.
    Octets datagram = answer(request, {octetString(std::string(n, 'x'))});
    if (datagram.size() <= size) return datagram;
  }
  // Reached only if even a one-octet value is too long.
  return {};
}

// The kernel cuts a datagram beyond the 1500 octets received; the cut is reported as its own
// outcome, not decoded into a malformed one.
TEST(SnmpUdpTransport, ADatagramBeyondTheRoomIsTooLarge) {
  struct Case {
    std::size_t size;
    SnmpFailure failure;
  };
  // 1500 exactly fills the receive room and decodes; 1501 and 4000 exceed it.
  for (const Case c : {Case{1500, SnmpFailure::None}, Case{1501, SnmpFailure::TooLarge},
                       Case{4000, SnmpFailure::TooLarge}}) {
    SCOPED_TRACE(c.size);
    // Each case gets its own agent and therefore its own port.
    LoopbackAgent agent([&](const SeenRequest& r) {
      const Octets datagram = answerOfSize(r, c.size);
      EXPECT_EQ(datagram.size(), c.size);
      return std::vector<Octets>{datagram};
    });
    ASSERT_NE(agent.port(), 0);
    Table table = nodeTable();
    std::uint8_t failed = 0;
    SnmpOutcome outcome;
    SnmpRequestOptions options = at(agent.port());
    // Once the oversized datagram is dropped nothing else comes.
    options.deadline = SnmpClock::now() + 300ms;
    // outcome reports the kind of failure, and the device is expected only when the answer was
    // received whole.
    const auto device = KMSNMPManagerCreateNetDeviceUnicastOnce(&table.desc, kLoopback, &failed, nullptr, nullptr,
                                                                &outcome, options);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(device.has_value(), c.failure == SnmpFailure::None);
  }
}

TEST(SnmpUdpTransport, AGetReachesTheAgentAtThePortGiven) {
  LoopbackAgent agent([](const SeenRequest& r) { return std::vector<Octets>{answer(r, {octetString("node-l")})}; });
  ASSERT_NE(agent.port(), 0);
  Exchange exchange({kSysName}, {kBerTagOctetString});
  // The Exchange helper asks for sysName, expecting an octet string; Ok plus the decoded string
  // shows the request reached this agent's port and its answer was matched.
  ASSERT_EQ(exchange.get(kLoopback, at(agent.port())), kSnmpStatusOk);
  EXPECT_EQ(exchange.string(0), "node-l");
  // Exactly one request, so no resend was needed.
  EXPECT_EQ(agent.requests(), 1u);
}

// The refusal a closed port brings (ICMP port unreachable) is no answer: the wait goes on.
TEST(SnmpUdpTransport, AClosedPortIsSilence) {
  // The agent is destroyed when the lambda returns, leaving a port that was just bound and is now
  // closed.
  const int closedPort = [] {
    LoopbackAgent gone([](const SeenRequest&) { return std::vector<Octets>{}; });
    return gone.port();
  }();
  ASSERT_NE(closedPort, 0);
  Exchange exchange({kSysName}, {kBerTagOctetString});
  SnmpRequestOptions options = at(closedPort);
  options.deadline = SnmpClock::now() + 200ms;
  SnmpOutcome outcome;
  exchange.prepare(kSnmpPduGetRequest);
  // Calling gmain directly exposes the outcome: the wait runs out at the 200 ms deadline with
  // NoAnswer, and the status returned is kSnmpStatusMalformed.
  EXPECT_EQ(gmain(exchange.pdu, exchange.items, kLoopback, &outcome, options), kSnmpStatusMalformed);
  EXPECT_EQ(outcome.failure, SnmpFailure::NoAnswer);
}

TEST(SnmpUdpTransport, AReceiveEndsAtItsDeadlineOrAtOnceOnCancel) {
  // This agent never replies, so only the deadline or the cancel can end a receive.
  LoopbackAgent agent([](const SeenRequest&) { return std::vector<Octets>{}; });
  ASSERT_NE(agent.port(), 0);
  std::array<std::uint8_t, 64> room{};

  StopToken cancel;
  const auto channel = udpSnmpTransport().openUnicast(kLoopback, agent.port(), &cancel);
  ASSERT_TRUE(channel);
  const auto deadline = SnmpClock::now() + 100ms;
  EXPECT_EQ(channel->receive(room, deadline).status, SnmpReceiveStatus::TimedOut);
  // Fails if receive returned before its deadline.
  EXPECT_GE(SnmpClock::now(), deadline) << "ended before its deadline";

  // Cancels from another thread 100 ms in, while the receive below is blocked.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  // Cancelled long before this deadline, or the status says TimedOut.
  EXPECT_EQ(channel->receive(room, SnmpClock::now() + 60s).status, SnmpReceiveStatus::Cancelled);
  canceller.join();
  const std::array<std::uint8_t, 1> datagram{0};
  // The same token keeps sends refused once it has been cancelled.
  EXPECT_FALSE(channel->send(datagram, SnmpClock::now() + 1s)) << "nothing goes out once cancelled";
}

TEST(SnmpUdpTransport, ABroadcastChannelHearsEverySenderAndNamesIt) {
  LoopbackAgent agent([](const SeenRequest& r) { return std::vector<Octets>{answer(r, {octetString("x")})}; });
  ASSERT_NE(agent.port(), 0);
  // The agent's own address stands in for its network's broadcast address.
  const std::vector<std::string> addresses{"::1", "not an address", kLoopback};
  const auto channel = udpSnmpTransport().openBroadcast(addresses, agent.port(), nullptr);
  ASSERT_TRUE(channel);
  SnmpPdu pdu{};
  Names names({kSysName});
  // Builds a one-binding PDU naming sysName and encodes it into the first length octets of
  // request.
  ASSERT_EQ(snmp_init(pdu, 1), kSnmpStatusOk);
  pdu.varBinds[0].oid = &names.records[0];
  std::array<std::uint8_t, kSnmpBufferSize> request{};
  std::uint16_t length = 0;
  ASSERT_EQ(BerEncode(pdu, request, length), kBerStatusOk);
  ASSERT_TRUE(channel->send(std::span(request.data(), length), SnmpClock::now() + 1s));
  std::array<std::uint8_t, kSnmpMaxDatagram> room{};
  const SnmpReceived received = channel->receive(room, SnmpClock::now() + 5s);
  EXPECT_EQ(received.status, SnmpReceiveStatus::Datagram);
  // The reply's sender is reported as the numeric address it came from.
  EXPECT_EQ(received.sender, kLoopback);
  EXPECT_GT(received.length, 0u);
}

TEST(SnmpUdpTransport, OnlyNumericAddressesOpenAChannel) {
  struct Case {
    const char* address;
    bool numeric;
  };
  // Numeric means a literal IPv4 or IPv6 address, with an interface scope allowed; a host name,
  // empty text or a five-part dotted address is not.
  for (const Case c : {Case{"127.0.0.1", true}, Case{"::1", true}, Case{"fe80::1%lo", true}, Case{"localhost", false},
                       Case{"", false}, Case{"127.0.0.1.5", false}}) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(SnmpNumericAddress(c.address), c.numeric);
  }
  // Succeeds with no agent listening on port 161.
  EXPECT_TRUE(udpSnmpTransport().openUnicast("127.0.0.1", 161, nullptr));
  EXPECT_FALSE(udpSnmpTransport().openUnicast("localhost", 161, nullptr)) << "no name is looked up";
  const std::vector<std::string> ipv6Only{"::1", "ff02::1"};
  // Both entries are IPv6, leaving no address to broadcast on, so no channel opens.
  EXPECT_FALSE(udpSnmpTransport().openBroadcast(ipv6Only, 161, nullptr)) << "broadcast is IPv4's";
}

}  // namespace
}  // namespace km
