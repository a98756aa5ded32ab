/*
 * Tests the Linux interface source in three layers. A table of hand-built rtnetlink datagrams,
 * some well formed and some broken, goes to the digest function, which reports whether anything
 * relevant changed, the main-table default route with the lowest metric, the end of a dump and
 * errors. Parsing of machine-info supplies the computer name. As root with iproute2, listings, the
 * primary interface and change monitoring are checked inside a fresh network namespace per test.
 * Code that must see the namespace runs on a thread that joined it, with its own GLib context.
 */
#include "platform/NetworkInterfaces.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "DeviceSearch/Network/KMCoreBase/KMSystemConfiguration.h"
#include "TempDir.h"
#include "platform/Rtnetlink.h"

namespace km {
namespace {

using namespace std::chrono_literals;

// rtnetlink datagrams built as the kernel lays them out, or broken on purpose.
void append(Bytes& out, const void* data, std::size_t size) {
  // Appends the raw bytes of a struct in host layout, which is how netlink headers sit in a
  // datagram.
  const std::size_t old = out.size();
  out.resize(old + size);
  std::memcpy(out.data() + old, data, size);
}

Bytes attribute(std::uint16_t type, const Bytes& payload) {
  Bytes out;
  // RTA_LENGTH adds the attribute header to the payload size, and the padding that RTA_ALIGN adds
  // later is not counted in rta_len. For example, a 4-octet u32 payload gives rta_len 8, which is
  // already aligned.
  const rtattr header{static_cast<std::uint16_t>(RTA_LENGTH(payload.size())), type};
  append(out, &header, sizeof header);
  out.insert(out.end(), payload.begin(), payload.end());
  out.resize(RTA_ALIGN(out.size()));
  return out;
}

Bytes u32(std::uint32_t value) {
  Bytes out;
  append(out, &value, sizeof value);
  return out;
}

Bytes message(std::uint16_t type, const Bytes& body) {
  Bytes out;
  // nlmsg_len covers header and body but not the trailing alignment. Type is the only other field
  // set; flags, sequence and port stay 0.
  const nlmsghdr header{static_cast<std::uint32_t>(NLMSG_LENGTH(body.size())), type, 0, 0, 0};
  append(out, &header, sizeof header);
  out.insert(out.end(), body.begin(), body.end());
  out.resize(NLMSG_ALIGN(out.size()));
  return out;
}

// Builds an IPv4 unicast route message. dstLength 0 makes it a default route, and table fills the
// one-octet rtm_table field, which an RTA_TABLE attribute can override.
Bytes route(std::uint8_t dstLength, std::uint8_t table, std::initializer_list<Bytes> attributes,
            std::uint16_t type = RTM_NEWROUTE) {
  rtmsg fixed{};
  fixed.rtm_family = AF_INET;
  fixed.rtm_dst_len = dstLength;
  fixed.rtm_table = table;
  fixed.rtm_type = RTN_UNICAST;
  Bytes body;
  append(body, &fixed, sizeof fixed);
  for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
  return message(type, body);
}

// An address message with only the family set and no attributes.
Bytes address(std::uint8_t family) {
  ifaddrmsg fixed{};
  fixed.ifa_family = family;
  Bytes body;
  append(body, &fixed, sizeof fixed);
  return message(RTM_NEWADDR, body);
}

// RTA_MULTIPATH's payload is a run of rtnexthop entries.
Bytes multipath(Bytes hops) { return attribute(RTA_MULTIPATH, hops); }

Bytes hop(int interfaceIndex) {
  // rtnh_len equal to the struct size means the hop carries no attributes of its own. The fields
  // are length, flags, hop count and interface index.
  const rtnexthop nexthop{static_cast<unsigned short>(sizeof(rtnexthop)), 0, 0, interfaceIndex};
  Bytes out;
  append(out, &nexthop, sizeof nexthop);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Overwrites the first four octets, which are the first message's nlmsg_len, to fake a wrong
// length.
Bytes withLength(Bytes datagram, std::uint32_t length) {
  std::memcpy(datagram.data(), &length, sizeof length);
  return datagram;
}

Bytes errorMessage(int error) {
  nlmsgerr body{};
  // nlmsgerr.error holds a negated errno, so errorMessage(EPERM) writes -EPERM and errorMessage(0)
  // writes an acknowledgement. The embedded request header stays zeroed.
  body.error = -error;
  Bytes bytes;
  append(bytes, &body, sizeof body);
  return message(NLMSG_ERROR, bytes);
}

TEST(NetworkInterfacesRtnetlink, DigestsOnlyWhatLiesInsideTheDatagram) {
  const std::uint16_t kRtaLengthTooLong = 200;
  Bytes oversizedAttribute = route(0, RT_TABLE_MAIN, {attribute(RTA_OIF, u32(3))});
  // Sets the rta_len of the route's first attribute, which starts right after the nlmsghdr and
  // rtmsg, to 200, far past the message end.
  std::memcpy(oversizedAttribute.data() + NLMSG_LENGTH(sizeof(rtmsg)), &kRtaLengthTooLong, sizeof kRtaLengthTooLong);

  struct Case {
    const char* name;
    Bytes datagram;
    bool changed;
    std::optional<std::pair<unsigned, std::uint32_t>> route;  // interface, metric
    bool done = false;
    int error = 0;
  };
  // Interface 3 with metric 0, the metric reported for a route without RTA_PRIORITY.
  const std::pair<unsigned, std::uint32_t> viaThree{3, 0};
  // Each row states whether the datagram counts as a relevant change, the default route it yields
  // as interface and metric, whether NLMSG_DONE was seen, and the errno reported. Among metrics
  // 100, 10 and 10, the earlier 10 on interface 5 wins the tie. An RTA_TABLE of 1000 overrides a
  // main rtm_table, so that route is ignored. IPv6 addresses are no change. An NLMSG_ERROR of 0 is
  // an acknowledgement, while a positive code, which is no negated errno, gives EPROTO.
  const Case cases[] = {
      {"default route", route(0, RT_TABLE_MAIN, {attribute(RTA_OIF, u32(3))}), true, viaThree},
      {"lowest metric wins",
       concat({route(0, RT_TABLE_MAIN, {attribute(RTA_OIF, u32(3)), attribute(RTA_PRIORITY, u32(100))}),
               route(0, RT_TABLE_MAIN, {attribute(RTA_OIF, u32(5)), attribute(RTA_PRIORITY, u32(10))}),
               route(0, RT_TABLE_MAIN, {attribute(RTA_OIF, u32(6)), attribute(RTA_PRIORITY, u32(10))})}),
       true, std::pair<unsigned, std::uint32_t>{5, 10}},
      {"first hop of a multipath route", route(0, RT_TABLE_MAIN, {multipath(concat({hop(7), hop(8)}))}), true,
       std::pair<unsigned, std::uint32_t>{7, 0}},
      {"table from RTA_TABLE", route(0, RT_TABLE_MAIN, {attribute(RTA_TABLE, u32(1000)), attribute(RTA_OIF, u32(3))}),
       false, std::nullopt},
      {"other table", route(0, 100, {attribute(RTA_OIF, u32(3))}), false, std::nullopt},
      {"not a default route", route(24, RT_TABLE_MAIN, {attribute(RTA_OIF, u32(3))}), false, std::nullopt},
      {"deleted default route", route(0, RT_TABLE_MAIN, {attribute(RTA_OIF, u32(3))}, RTM_DELROUTE), true,
       std::nullopt},
      {"IPv4 address", address(AF_INET), true, std::nullopt},
      {"IPv6 address", address(AF_INET6), false, std::nullopt},
      {"link", message(RTM_NEWLINK, Bytes(sizeof(ifinfomsg))), true, std::nullopt},
      {"end of dump", concat({route(0, RT_TABLE_MAIN, {attribute(RTA_OIF, u32(3))}), message(NLMSG_DONE, u32(0))}),
       true, viaThree, true},
      {"error", errorMessage(EPERM), false, std::nullopt, false, EPERM},
      {"acknowledgement", errorMessage(0), false, std::nullopt},
      // Malformed: nothing beyond a length is believed.
      {"shorter than a header", Bytes(8, 0xff), false, std::nullopt},
      {"message longer than the datagram", withLength(address(AF_INET), 4096), false, std::nullopt},
      {"message shorter than its header",
       concat({withLength(address(AF_INET), 8), route(0, RT_TABLE_MAIN, {attribute(RTA_OIF, u32(3))})}), false,
       std::nullopt},
      {"route cut inside rtmsg", withLength(route(0, RT_TABLE_MAIN, {}), NLMSG_LENGTH(4)), false, std::nullopt},
      {"address cut inside ifaddrmsg", withLength(address(AF_INET), NLMSG_LENGTH(0)), false, std::nullopt},
      {"error cut inside nlmsgerr", withLength(errorMessage(EPERM), NLMSG_LENGTH(2)), false, std::nullopt, false,
       EPROTO},
      {"error that is no negated errno", errorMessage(-5), false, std::nullopt, false, EPROTO},
      {"attribute longer than the message", oversizedAttribute, true, std::nullopt},
      {"short RTA_OIF", route(0, RT_TABLE_MAIN, {attribute(RTA_OIF, Bytes(2, 3))}), true, std::nullopt},
      {"multipath shorter than a hop", route(0, RT_TABLE_MAIN, {multipath(Bytes(4, 0))}), true, std::nullopt},
      {"empty multipath at the end", route(0, RT_TABLE_MAIN, {multipath({})}), true, std::nullopt},
      {"hop longer than the multipath list",
       route(0, RT_TABLE_MAIN, {multipath([] { Bytes h = hop(7); h[0] = 64; return h; }())}), true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size heap copy, so that a sanitizer sees any read past the end.
    const auto copy = std::make_unique<std::uint8_t[]>(c.datagram.size());
    std::memcpy(copy.get(), c.datagram.data(), c.datagram.size());
    // The span covers only the heap copy, so every length the digest believes has to be checked
    // against this size.
    const RtnetlinkDigest digest = digestRtnetlink({copy.get(), c.datagram.size()});
    EXPECT_EQ(digest.changed, c.changed);
    std::optional<std::pair<unsigned, std::uint32_t>> seen;
    // An absent default route compares as nullopt, so a row expecting none fails if any route is
    // reported.
    if (digest.defaultRoute) seen.emplace(digest.defaultRoute->interfaceIndex, digest.defaultRoute->metric);
    EXPECT_EQ(seen, c.route);
    EXPECT_EQ(digest.done, c.done);
    EXPECT_EQ(digest.error, c.error);
  }
}

// The fallback the rows expect. The last byte is never passed to gethostname, so the name stays
// zero-terminated even when it is truncated.
std::string hostName() {
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

TEST(NetworkInterfacesComputerName, PrettyHostnameElseTheHostName) {
  struct Case {
    const char* machineInfo;  // nullptr: no file
    std::string name;
  };
  // Inside double quotes, a backslash is dropped before a quote or dollar but kept before other
  // characters. Single quotes keep backslashes literally, and spaces around the line and the
  // equals sign are allowed. Unquoted, an escaped space becomes a space, comment lines are
  // skipped, and the last assignment wins. An empty value, an unterminated quote, invalid UTF-8,
  // an absent key or no file all fall back to the host name.
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Lab \\\"A\\\" \\$5 \\d\"\n", "Lab \"A\" $5 \\d"},
      {"# set by the installer\nICON_NAME=computer\n  PRETTY_HOSTNAME = 'Büro 2 \\n'  \n", "Büro 2 \\n"},
      {"PRETTY_HOSTNAME=plain\\ text", "plain text"},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
      {"PRETTY_HOSTNAME=\n", hostName()},
      {"PRETTY_HOSTNAME=\"unterminated\n", hostName()},
      {"PRETTY_HOSTNAME=\"\xff\"\n", hostName()},
      {"ICON_NAME=computer\n", hostName()},
      {nullptr, hostName()},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machineInfo ? c.machineInfo : "(no file)");
    const auto path = dir.path() / "machine-info";
    // Removing the file first makes the nullptr row see a truly absent file rather than the
    // previous row's.
    std::filesystem::remove(path);
    if (c.machineInfo) std::ofstream(path) << c.machineInfo;
    // The machine-info path is a constructor argument, so these rows never read the system's own
    // file.
    EXPECT_EQ(LinuxNetworkInterfaces(path).computerName(), c.name);
  }
}

// Tests against the kernel, each in a network namespace of its own made with iproute2.
class NetworkInterfacesLinux : public testing::Test {
 protected:
  void SetUp() override {
    // Without root or the ip tool, the test is skipped; when CI is "true" it fails instead, so a
    // CI job cannot pass by skipping.
    const char* missing = geteuid() != 0                                   ? "root, to create network namespaces"
                          : std::system("ip -V >/dev/null 2>&1") != 0 ? "iproute2's ip"
                                                                           : nullptr;
    if (missing) {
      const char* ci = std::getenv("CI");
      if (ci && std::strcmp(ci, "true") == 0) FAIL() << "CI must run this test; it needs " << missing;
      GTEST_SKIP() << "needs " << missing;
    }
    static std::atomic<int> counter{0};
    // The process ID plus a static counter makes each namespace name unique across parallel test
    // processes and across tests in one process.
    namespace_ = "kmtest-netif-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    ASSERT_TRUE(run("ip netns add " + namespace_));
    // Set only after creation succeeds, so TearDown deletes only a namespace this test made.
    created_ = true;
  }
  void TearDown() override {
    if (created_) run("ip netns del " + namespace_);
  }

  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  // Runs ip against this test's namespace with -n, from the test thread's own namespace.
  bool ip(const std::string& arguments) const { return run("ip -n " + namespace_ + " " + arguments); }

  // Runs body on a thread that has entered the namespace, with a run loop of its own.
  void inNamespace(const std::function<void()>& body) const {
    // setns on a fresh thread changes only that thread's network namespace, leaving the test
    // thread in its own. The join keeps the references body captured valid.
    std::thread thread([&] {
      // ip netns add exposes each named namespace as a file under /var/run/netns, which setns can
      // enter.
      const int fd = open(("/var/run/netns/" + namespace_).c_str(), O_RDONLY | O_CLOEXEC);
      // An assertion in the lambda returns only from the lambda, so body is skipped while the
      // failure is still recorded.
      ASSERT_GE(fd, 0) << std::strerror(errno);
      const int entered = setns(fd, CLONE_NEWNET);
      close(fd);
      ASSERT_EQ(entered, 0) << std::strerror(errno);
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      body();
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);  // also ends what the body left watching
    });
    thread.join();
  }

  std::string namespace_;
  bool created_ = false;
  LinuxNetworkInterfaces system_;
};

TEST_F(NetworkInterfacesLinux, ListsTheIPv4AddressesOfLinksThatAreUp) {
  // v0 gets two addresses, the second under its own label, while v1 gets one but stays down.
  ASSERT_TRUE(ip("link add v0 type veth peer name v1"));
  ASSERT_TRUE(ip("addr add 192.0.2.1/24 brd + dev v0"));
  ASSERT_TRUE(ip("addr add 192.0.2.2/24 brd + label v0:1 dev v0"));
  ASSERT_TRUE(ip("addr add 203.0.113.1/24 brd + dev v1"));  // v1 stays down
  ASSERT_TRUE(ip("link set v0 up"));
  inNamespace([&] {
    const Ipv4InterfaceAddress first{"192.0.2.1", "255.255.255.0", "192.0.2.255"};
    const Ipv4InterfaceAddress labelled{"192.0.2.2", "255.255.255.0", "192.0.2.255"};
    const Ipv4InterfaceListing listing = system_.listIPv4Interfaces();
    // Only v0 is listed, because v1 is down. The labelled address is folded into v0 as a second
    // address in the order added, with the broadcast that "brd +" derives from the /24 prefix.
    ASSERT_TRUE(listing.interfaces) << std::strerror(listing.error);
    // Up, but without carrier while its peer v1 is down.
    EXPECT_EQ(*listing.interfaces,
              (std::vector<Ipv4Interface>{{"v0", if_nametoindex("v0"), {first, labelled}, false}}));
    EXPECT_EQ(KMSCCopyCurrentAddressWithInterfaceName("v0", system_), "192.0.2.1");
    // v1 has an address but is down, so there is nothing to report for it.
    EXPECT_EQ(KMSCCopyCurrentAddressWithInterfaceName("v1", system_), std::nullopt);
  });
  ASSERT_TRUE(ip("link set v1 up"));
  inNamespace([&] {
    const Ipv4InterfaceListing listing = system_.listIPv4Interfaces();
    ASSERT_TRUE(listing.interfaces && !listing.interfaces->empty());
    // The carrier flag follows the veth peer: true once v1 is up as well.
    EXPECT_TRUE(listing.interfaces->front().carrier) << "v0 with its peer up";
  });
}

TEST_F(NetworkInterfacesLinux, APointToPointPeerIsNoBroadcastAddress) {
  // Skipped, not failed, where a tun device cannot be created.
  if (!ip("tuntap add mode tun name t0")) GTEST_SKIP() << "no tun device support (/dev/net/tun)";
  ASSERT_TRUE(ip("addr add 10.9.0.1 peer 10.9.0.2 dev t0"));
  ASSERT_TRUE(ip("link set t0 up"));
  inNamespace([&] {
    const Ipv4InterfaceListing listing = system_.listIPv4Interfaces();
    ASSERT_TRUE(listing.interfaces);
    // A peer address makes the link point-to-point. The local mask is all ones, and the peer is
    // not reported as a broadcast address.
    EXPECT_EQ(*listing.interfaces,
              (std::vector<Ipv4Interface>{
                  {"t0", if_nametoindex("t0"), {{"10.9.0.1", "255.255.255.255", std::nullopt}}, false}}));
  });
}

TEST_F(NetworkInterfacesLinux, PrimaryIsTheLowestMetricDefaultRouteOfTheMainTable) {
  ASSERT_TRUE(ip("link add v0 type veth peer name v1"));
  ASSERT_TRUE(ip("addr add 192.0.2.1/24 dev v0"));
  ASSERT_TRUE(ip("addr add 198.51.100.1/24 dev v1"));
  ASSERT_TRUE(ip("link set v0 up"));
  ASSERT_TRUE(ip("link set v1 up"));
  const auto primary = [&] {
    // Starts with a marker value, so a body that never ran is not mistaken for an absent primary
    // interface.
    std::optional<std::string> name{"(not run)"};
    inNamespace([&] { name = KMSCCopyCurrentInterfaceName(system_); });
    return name;
  };
  // There is no default route yet, so there is no primary interface.
  EXPECT_EQ(primary(), std::nullopt);
  ASSERT_TRUE(ip("route add default via 192.0.2.254 dev v0 metric 100"));
  EXPECT_EQ(primary(), "v0");
  ASSERT_TRUE(ip("route add default via 198.51.100.254 dev v1 metric 50"));
  ASSERT_TRUE(ip("route add default via 192.0.2.254 dev v0 metric 1 table 100"));
  // Metric 50 on v1 beats 100 on v0. v0's metric-1 route lives in table 100 and is ignored.
  EXPECT_EQ(primary(), "v1");
}

TEST_F(NetworkInterfacesLinux, ChangesReachTheMonitoredListOnTheRunLoop) {
  ASSERT_TRUE(ip("link add v0 type veth peer name v1"));
  ASSERT_TRUE(ip("addr add 192.0.2.1/24 dev v0"));
  ASSERT_TRUE(ip("addr add 203.0.113.1/24 dev v1"));
  ASSERT_TRUE(ip("link set v0 up"));
  inNamespace([&] {
    // Setup runs on the namespace thread with its context pushed, so the watch it installs
    // observes this namespace and is dispatched by the runRunLoopUntil calls below.
    KMSCSetupMonitoringNotification(system_);

    ASSERT_TRUE(ip("addr add 198.51.100.1/24 dev v0"));
    const auto hasSecondAddress = [] {
      const auto list = KMSCCopyMonitoringLocalAddressList();
      // Exactly one record is expected while v1 is down, and its address array must list both
      // addresses in the order added.
      if (!list || list->size() != 1) return false;
      const Dictionary* record = (*list)[0].dictionary();
      const Value* addresses = record ? find(*record, kSCPropNetIPv4Addresses) : nullptr;
      return addresses && *addresses == Value(Array{Value("192.0.2.1"), Value("198.51.100.1")});
    };
    EXPECT_TRUE(runRunLoopUntil(hasSecondAddress, 10s));

    ASSERT_TRUE(ip("link set v1 up"));
    EXPECT_TRUE(runRunLoopUntil([] { return KMSCCopyMoniotringLocalIPAddress("203.0.113.9") == "203.0.113.1"; }, 10s));
  });
}

}  // namespace
}  // namespace km
