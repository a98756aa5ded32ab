// The discovery against a scripted responder on the client link of the wsd-net fixture, on a port
// of its own: each answer from the network ends in a device or a clear reason. Runs inside the
// fixture's client namespace (see CMakeLists.txt).
#include "DeviceSearch/Network/WSD/WsdDiscovery.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FixedNetworkInterfaces.h"

namespace km {
namespace {

using namespace std::chrono_literals;

// A port separate from the standard one, given both to the responder and to the discovery through
// options().
constexpr int kPort = 53702;
// Interface name of the fixture's client link; the responder joins the multicast group on it, and
// clientLink() describes it.
constexpr char kLink[] = "wc0";

// Answers the first Probe it hears on kPort with the datagrams script makes of its MessageID.
class ScriptedResponder {
 public:
  using Script = std::function<std::vector<std::string>(const std::string& messageId)>;

  // Binds kPort on every local address and joins the multicast group on kLink. ready_ records
  // whether both steps succeeded; the thread starts either way, so the destructor can always join
  // it.
  explicit ScriptedResponder(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR lets this socket share kPort with another socket bound to the same port.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    ip_mreqn group{};
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    group.imr_ifindex = static_cast<int>(if_nametoindex(kLink));
    ready_ = bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
             setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    thread_ = std::thread([this] { run(); });
  }
  // stop_ must be set and the thread joined before the close, because run() keeps polling and
  // reading fd_ until it sees stop_.
  ~ScriptedResponder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool ready() const { return ready_; }

 private:
  // Polls with a 20 ms timeout, so stop_ is checked at least that often; only the first datagram
  // holding a MessageID is answered.
  void run() {
    bool answered = false;
    while (!stop_) {
      pollfd watched{fd_, POLLIN, 0};
      if (poll(&watched, 1, 20) <= 0) continue;
      // 65536 octets hold any UDP payload, so recvfrom never truncates a datagram.
      std::string datagram(65536, '\0');
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // Reading goes on after the answer, so queued datagrams are drained, while answered keeps
      // the script from running twice.
      if (n <= 0 || answered) continue;
      datagram.resize(static_cast<std::size_t>(n));
      const auto open = datagram.find("MessageID>");
      const auto close = datagram.find('<', open);
      // When "MessageID>" is missing, find('<', npos) also yields npos, so this one test covers
      // both cases.
      if (open == std::string::npos || close == std::string::npos) continue;
      answered = true;
      // 10 is the length of "MessageID>", so the substring is the text up to the next '<'. Each
      // datagram the script returns goes back to the sender's address.
      for (const auto& answer : script_(datagram.substr(open + 10, close - open - 10))) {
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    }
  }

  Script script_;
  int fd_ = -1;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Builds one ProbeMatches envelope answering relatesTo, with the endpoint address, a print device
// type, and XAddrs only when xaddrs is not empty; bodyPrefix goes inside the Body ahead of the
// matches, for padding or nesting.
std::string match(const std::string& relatesTo, const std::string& endpoint, const std::string& xaddrs,
                  const std::string& bodyPrefix = "") {
  return R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" )"
         R"(xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" )"
         R"(xmlns:p="http://schemas.microsoft.com/windows/2006/08/wdp/print"><s:Header><a:RelatesTo>)" +
         relatesTo + "</a:RelatesTo></s:Header><s:Body>" + bodyPrefix +
         "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>" + endpoint +
         "</a:Address></a:EndpointReference><d:Types>p:PrintDeviceType</d:Types>" +
         (xaddrs.empty() ? "" : "<d:XAddrs>" + xaddrs + "</d:XAddrs>") + "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
}

// Nothing listens on the transport address: the exchange is refused at once.
constexpr char kClosedXAddr[] = "http://198.18.0.1:9/x";

// The options keep a pointer to interfaces, which must outlive every discovery run with them; the
// flood case counts on maxDevices being 8.
WsdOptions options(const NetworkInterfaces& interfaces) {
  WsdOptions o;
  o.timeout = 1s;
  o.getTimeout = 1s;
  o.port = kPort;
  o.maxDevices = 8;
  o.interfaces = &interfaces;
  return o;
}

// A single interface, kLink, with its index looked up from the system and one address.
test::FixedNetworkInterfaces clientLink() {
  return test::FixedNetworkInterfaces({{kLink, if_nametoindex(kLink), {{"198.18.0.1", "255.255.255.0", std::nullopt}}}});
}

// A new responder answers the first probe of each case; the case gives how many devices come out
// and a piece of the first refusal reason.
TEST(WsdDiscovery, EachAnswerEndsInADeviceOrAClearReason) {
  std::string deep;
  // 100 opening and 100 closing <n> tags, placed ahead of the matches.
  for (int i = 0; i < 100; ++i) deep += "<n>";
  for (int i = 0; i < 100; ++i) deep += "</n>";
  const struct {
    const char* what;
    ScriptedResponder::Script script;
    std::size_t devices;
    const char* refused;  // "" when nothing is
  } cases[] = {
      {"a match", [](const std::string& id) { return std::vector{match(id, "urn:uuid:1", kClosedXAddr)}; }, 1, ""},
      {"the same endpoint twice", [](const std::string& id) { return std::vector(2, match(id, "urn:uuid:1", kClosedXAddr)); },
       1, ""},
      {"a match for another probe",
       [](const std::string&) { return std::vector{match("urn:uuid:00000000-0000-4000-8000-000000000000", "urn:uuid:1", kClosedXAddr)}; },
       0, ": an answer to another search"},
      {"an oversized datagram",
       [](const std::string& id) { return std::vector{match(id, "urn:uuid:1", kClosedXAddr, std::string(40000, ' '))}; }, 0,
       ": a datagram too large"},
      {"malformed XML", [](const std::string& id) { return std::vector{match(id, "urn:uuid:1", kClosedXAddr).substr(0, 300)}; },
       0, ": not XML"},
      {"deep nesting", [deep](const std::string& id) { return std::vector{match(id, "urn:uuid:1", kClosedXAddr, deep)}; }, 0,
       ": nested too deeply"},
      {"an entity declaration",
       [](const std::string& id) {
         return std::vector{R"(<!DOCTYPE s [<!ENTITY e "x">]>)" + match(id, "urn:uuid:&e;", kClosedXAddr)};
       },
       0, ": declares entities"},
      {"a flood of endpoints",
       [](const std::string& id) {
         std::vector<std::string> flood;
         // 40 distinct endpoints against maxDevices 8: eight devices come out, and the refusal
         // says the others were left out.
         for (int i = 0; i < 40; ++i) flood.push_back(match(id, "urn:uuid:" + std::to_string(i), kClosedXAddr));
         return flood;
       },
       8, "more than 8 devices answered; the others were left out"},
  };
  const auto link = clientLink();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new responder for each case, so answered starts false and kPort is bound afresh.
    const ScriptedResponder responder(c.script);
    ASSERT_TRUE(responder.ready());
    std::size_t delivered = 0;
    // The callback counts devices as they are handed over; the count must equal the size of the
    // returned list.
    const WsdDiscovery discovery = WsdDiscover(options(link), [&](const WsdDevice&) { ++delivered; });
    EXPECT_EQ(discovery.failure, WsdFailure::None);
    EXPECT_EQ(discovery.devices.size(), c.devices);
    EXPECT_EQ(delivered, c.devices) << "each device is handed over once, as its exchange ends";
    // An empty expected reason is found at position 0 of any string, so cases without a refusal
    // pass here, and the next line checks the count instead.
    const std::string refused = discovery.refused.empty() ? "" : discovery.refused.front();
    EXPECT_NE(refused.find(c.refused), std::string::npos) << refused;
    EXPECT_EQ(discovery.refusedCount == 0, std::string(c.refused).empty());
    // kClosedXAddr has no listener, so every device's metadata read fails.
    for (const auto& device : discovery.devices) EXPECT_FALSE(device.metadata.read()) << "nothing listens there";
  }
}

TEST(WsdDiscovery, AMatchWithoutTransportAddressesIsResolvedElseSaysSo) {
  const auto link = clientLink();
  // An empty xaddrs leaves the XAddrs element out of the match.
  const ScriptedResponder responder([](const std::string& id) { return std::vector{match(id, "urn:uuid:AB", "")}; });
  ASSERT_TRUE(responder.ready());
  const WsdDiscovery discovery = WsdDiscover(options(link));
  ASSERT_EQ(discovery.devices.size(), 1u);
  // The uuid is the address after "urn:uuid:", in lower case: "urn:uuid:AB" gives "ab".
  EXPECT_EQ(discovery.devices.front().uuid, "ab");
  EXPECT_TRUE(discovery.devices.front().printer());
  // The responder answers only the first datagram it reads, so any Resolve after the Probe gets no
  // answer, and the error says so.
  EXPECT_EQ(discovery.devices.front().metadata.error, "no transport address, and no answer to its Resolve");
}

TEST(WsdDiscovery, ACancelEndsItAtOnceAndWithoutAnInterfaceItSaysWhy) {
  const auto link = clientLink();
  StopToken cancel;
  WsdOptions o = options(link);
  o.timeout = 600s;  // only the cancel can end it before the test's own timeout
  o.cancel = &cancel;
  // The cancel comes after 100 ms, long before the 600 s timeout.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  const WsdDiscovery discovery = WsdDiscover(o);
  canceller.join();
  EXPECT_TRUE(discovery.cancelled);
  // A cancel is not a failure: cancelled is set and failure stays None.
  EXPECT_EQ(discovery.failure, WsdFailure::None);

  // Neither interface qualifies: loopback is marked without multicast, and kLink is marked without
  // carrier and has no address.
  Ipv4Interface loopback{"lo", 1, {{"127.0.0.1", "255.0.0.0", std::nullopt}}};
  loopback.multicast = false;
  Ipv4Interface down{kLink, if_nametoindex(kLink), {}};
  down.carrier = false;
  const test::FixedNetworkInterfaces none({loopback, down});
  const WsdDiscovery nowhere = WsdDiscover(options(none));
  EXPECT_EQ(nowhere.failure, WsdFailure::NoInterface);
  EXPECT_EQ(WsdFailureText(nowhere), "no network interface is up with multicast");
  EXPECT_TRUE(nowhere.interfaces.empty());
}

}  // namespace
}  // namespace km
