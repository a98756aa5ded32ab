// The sweep against peers of the test's own on loopback (127.0.0.0/8 is all this machine's): an
// IPP port that takes connections, ports that refuse them, and SNMP agents that answer right,
// with another request id, with garbage, or from another address than the one asked.
#include "DeviceSearch/Network/Range/KMRangeSweep.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <map>
#include <thread>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "LoopbackListener.h"
#include "platform/UniqueFd.h"

namespace km {
namespace {

using namespace std::chrono_literals;

sockaddr_in loopback(const char* address, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  return to;
}

enum class Agent { Answers, OtherRequestId, Garbage, FromOtherAddress };

// UDP agents, each on its own loopback address at one port, answering every request as told until
// the test ends.
class Agents {
 public:
  explicit Agents(const std::map<std::string, Agent>& agents) {
    for (const auto& [address, behaviour] : agents) {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in at = loopback(address.c_str(), port_);
      if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ADD_FAILURE() << "bind " << address;
      if (port_ == 0) {
        socklen_t size = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
      }
      sockets_.push_back({fd, behaviour});
    }
    // The sender of answers from another address than the one asked.
    other_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = loopback("127.0.0.99", 0);
    bind(other_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    thread_ = std::thread([this] { serve(); });
  }
  ~Agents() {
    stop_.cancel();
    thread_.join();
    for (const auto& [fd, behaviour] : sockets_) close(fd);
    close(other_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    std::vector<pollfd> fds;
    for (const auto& [fd, behaviour] : sockets_) fds.push_back({fd, POLLIN, 0});
    fds.push_back({stop_.fd(), POLLIN, 0});
    while (!stop_.cancelled() && poll(fds.data(), fds.size(), 1000) >= 0) {
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        if (fds[i].revents & POLLIN) answer(sockets_[i].first, sockets_[i].second);
      }
    }
  }

  void answer(int fd, Agent behaviour) {
    std::array<std::uint8_t, 1500> datagram{};
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t received = recvfrom(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (received <= 0) return;
    SnmpWorkArea work;
    SnmpPdu pdu;
    SnmpPrepareForAnswer(pdu, work);
    if (BerDecode(pdu, std::span<const std::uint8_t>(datagram.data(), received), work.values) != kBerStatusOk) {
      ADD_FAILURE() << "the sweep's request does not decode";
      return;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pdu.community.data), pdu.community.length), "tamarind");
    pdu.pduType = kSnmpPduGetResponse;
    if (behaviour == Agent::OtherRequestId) pdu.requestId += 1;
    std::array<std::uint8_t, 1500> out{};
    std::uint16_t length = 0;
    ASSERT_EQ(BerEncode(pdu, out, length), kBerStatusOk);
    if (behaviour == Agent::Garbage) std::fill(out.begin(), out.begin() + length, 0x30);
    const int sender = behaviour == Agent::FromOtherAddress ? other_ : fd;
    sendto(sender, out.data(), length, 0, reinterpret_cast<sockaddr*>(&from), size);
  }

  int port_ = 0;
  int other_ = -1;
  std::vector<std::pair<int, Agent>> sockets_;
  StopToken stop_;
  std::thread thread_;
};

TEST(KMRangeSweep, CountsOnlyTheAnswersOfTheAddressesAsked) {
  setSnmpRWCommunityString("tamarind");
  const test::LoopbackListener ipp;  // 127.0.0.1 only: the other addresses refuse the connect
  ASSERT_NE(ipp.port(), 0);
  const Agents agents({{"127.0.0.3", Agent::Answers},
                       {"127.0.0.4", Agent::OtherRequestId},
                       {"127.0.0.5", Agent::Garbage},
                       {"127.0.0.6", Agent::FromOtherAddress}});
  KMSweepOptions options;
  options.ippPort = ipp.port();
  options.snmpPort = agents.port();
  options.answerWait = 300ms;
  // 50 ms between an address's request and its connect: the agents answer in between.
  options.packetsPerSecond = 20;
  std::map<std::string, KMSweepReply> told;
  const std::vector<std::string> addresses{"127.0.0.1", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.99"};
  const KMSweepSummary summary = KMSweepAddresses(addresses, options, [&](const KMSweepReply& reply) {
    EXPECT_FALSE(told.contains(reply.address)) << reply.address << " told twice";
    told[reply.address] = reply;
  });
  EXPECT_TRUE(summary.complete);
  EXPECT_EQ(summary.asked, addresses.size());
  EXPECT_EQ(summary.packets, 2 * addresses.size());
  EXPECT_EQ(summary.present, addresses.size());
  struct Expected {
    const char* address;
    bool snmp;
    bool ippOpen;
  };
  for (const auto& [address, snmp, ippOpen] : {Expected{"127.0.0.1", false, true}, Expected{"127.0.0.3", true, false},
                                               Expected{"127.0.0.4", false, false}, Expected{"127.0.0.5", false, false},
                                               Expected{"127.0.0.6", false, false}, Expected{"127.0.0.99", false, false}}) {
    SCOPED_TRACE(address);
    ASSERT_TRUE(told.contains(address));
    EXPECT_EQ(told[address].snmp, snmp);
    EXPECT_EQ(told[address].ippOpen, ippOpen);
    // Every port but the listener's refuses: a host, but no IPP. An address that answered is told
    // at once, before its connect may have been refused.
    if (!snmp && !ippOpen) EXPECT_TRUE(told[address].ippRefused);
  }
}

TEST(KMRangeSweep, EndsAtOnceOnStopAndSkipsWhatIsNotAnAddress) {
  StopToken stop;
  stop.cancel();
  KMSweepOptions options;
  options.cancel = &stop;
  bool told = false;
  const KMSweepSummary summary =
      KMSweepAddresses({"127.0.0.1", "127.0.0.2"}, options, [&](const KMSweepReply&) { told = true; });
  EXPECT_FALSE(summary.complete);
  EXPECT_EQ(summary.asked, 0u);
  EXPECT_FALSE(told);

  KMSweepOptions quick;
  quick.answerWait = 50ms;
  const KMSweepSummary none = KMSweepAddresses({"printer.example", "fd00::1", ""}, quick, {});
  EXPECT_TRUE(none.complete);
  EXPECT_EQ(none.asked, 0u);
  EXPECT_EQ(none.packets, 0u);
}

}  // namespace
}  // namespace km
