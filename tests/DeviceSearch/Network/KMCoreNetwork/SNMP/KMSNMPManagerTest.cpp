// The device manager against the snmp-net fixture's agents and a scripted agent; runs inside the
// namespace kmtest-snmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "SnmpTestPeers.h"
#include "platform/Settings.h"

namespace km {
namespace {

using namespace km::test;

struct Column {
  std::string_view oid;
  const char* key;
  KmTableHandler handler;
  std::int32_t type = kBerTagOctetString;
};

// A query table over dotted names.
struct Table {
  Names names;
  std::vector<KmOID> oids;
  std::vector<KmTableColumn> columns;
  KmTableDesc desc{};

  explicit Table(const std::vector<Column>& columnsWanted) : names(oidsOf(columnsWanted)) {
    for (std::size_t i = 0; i < columnsWanted.size(); ++i) {
      oids.push_back(KmOID{columnsWanted[i].type, names.records[i]});
      columns.push_back(KmTableColumn{columnsWanted[i].key, columnsWanted[i].handler});
    }
    desc = KmTableDesc{oids.data(), static_cast<std::int32_t>(oids.size()), columns.data()};
  }
  static std::vector<std::string_view> oidsOf(const std::vector<Column>& columnsWanted) {
    std::vector<std::string_view> out;
    for (const Column& c : columnsWanted) out.push_back(c.oid);
    return out;
  }
};

Table nodeTable() { return Table({{kSysName, kKMSnmpNodeKey, KMSNMPManagerAddString}}); }

class FakeNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit FakeNetworkInterfaces(std::vector<Ipv4Interface> interfaces) : interfaces_(std::move(interfaces)) {}
  Ipv4InterfaceListing listIPv4Interfaces() const override { return {interfaces_, 0}; }
  std::optional<std::string> primaryInterface() const override { return std::nullopt; }
  RunLoopSource watchChanges(ChangeHandler, GMainContext*) const override { return {}; }
  std::optional<std::string> computerName() const override { return std::nullopt; }

 private:
  std::vector<Ipv4Interface> interfaces_;
};

std::vector<Octets> one(Octets datagram) { return {std::move(datagram)}; }

const Value* at(const Dictionary& d, const char* key) { return find(d, key); }

TEST(SnmpManager, UnicastGetBuildsTheDeviceDictionary) {
  Table table({{kSysName, "Node", KMSNMPManagerAddString}, {kIfNumber, "Interfaces", KMSNMPManagerAddNumber}});
  std::uint8_t failed = 0;
  std::uint32_t status = 9, index = 9;
  const auto device = KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, &status, &index);
  ASSERT_TRUE(device);
  const auto interfaces = snmpget(kAgentA, kIfNumber);
  ASSERT_TRUE(interfaces);
  EXPECT_EQ(*device, (Dictionary{{"Node", Value(*snmpget(kAgentA, kSysName))},
                                 {"Interfaces", Value(std::stoi(*interfaces))},
                                 {kKMSnmpConnectionKey, Value("Network")},
                                 {kKMSnmpIPaddressKey, Value(kAgentA)}}));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(index, 0u);
}

TEST(SnmpManager, ErrorStatusGoesToTheOutputsNotTheFlag) {
  Table table({{kSysName, "Node", KMSNMPManagerAddString}, {kMissing, "Missing", KMSNMPManagerAddString}});
  std::uint8_t failed = 0;
  std::uint32_t status = 0, index = 0;
  EXPECT_FALSE(KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, &status, &index));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(status, 2u) << "noSuchName";
  EXPECT_EQ(index, 2u);
}

TEST(SnmpManager, NoAnswerSetsTheFlag) {
  Table table = nodeTable();
  std::uint8_t failed = 0;
  EXPECT_FALSE(KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kNobody, &failed, nullptr, nullptr));
  EXPECT_EQ(failed, 1);
}

TEST(SnmpManager, ARefusedColumnIsReportedAndTheOthersKeepTheirValues) {
  Table table({{kSysName, "a", KMSNMPManagerAddString},
               {kIfNumber, "b", KMSNMPManagerAddString},  // an INTEGER: refused
               {kSysContact, "ignored", nullptr},
               {kSysLocation, "c", KMSNMPManagerAddString}});
  std::uint8_t failed = 0;
  SnmpOutcome outcome;
  const auto device = KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, nullptr, nullptr, &outcome);
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, (Dictionary{{"a", Value(*snmpget(kAgentA, kSysName))},
                                 {"c", Value(*snmpget(kAgentA, kSysLocation))},
                                 {kKMSnmpConnectionKey, Value("Network")},
                                 {kKMSnmpIPaddressKey, Value(kAgentA)}}));
  EXPECT_EQ(outcome.failure, SnmpFailure::TypeMismatch);
  EXPECT_EQ(outcome.refused.to_ulong(), 0b10u);
  EXPECT_EQ(failed, 0);
}

// sysUpTime is TimeTicks, the type of many numeric objects; with sysName it fills both columns.
TEST(SnmpManager, NumberColumnsTakeTimeTicksFromTheAgent) {
  Table table({{kSysName, "a", KMSNMPManagerAddString}, {"1.3.6.1.2.1.1.3.0", "up", KMSNMPManagerAddNumber}});
  std::uint8_t failed = 0;
  SnmpOutcome outcome;
  const auto device = KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, nullptr, nullptr, &outcome);
  ASSERT_TRUE(device);
  EXPECT_EQ(outcome.failure, SnmpFailure::None);
  ASSERT_NE(at(*device, "up"), nullptr);
  EXPECT_GT(at(*device, "up")->integer().value_or(-1), 0);
  EXPECT_EQ(*at(*device, "a"), Value(*snmpget(kAgentA, kSysName)));
}

// Values an agent may send for a number column: the unsigned types from 2^31 in the five-octet
// form, and a missing value (NULL), which is refused for its column alone.
TEST(SnmpManager, NumberColumnsTakeEveryIntegerTypeAsA64BitNumber) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) {
    const Octets counter = {0x41, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00};
    const Octets ticks = {0x43, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    return one(answer(r, {integer(-5), counter, integer(7, 0x42), ticks, Octets{0x05, 0x00}}));
  });
  ASSERT_TRUE(agent.listening());
  Table table({{"1.3.1", "integer", KMSNMPManagerAddNumber}, {"1.3.2", "counter", KMSNMPManagerAddNumber},
               {"1.3.3", "gauge", KMSNMPManagerAddNumber}, {"1.3.4", "ticks", KMSNMPManagerAddNumber},
               {"1.3.5", "missing", KMSNMPManagerAddNumber}});
  std::uint8_t failed = 0;
  SnmpOutcome outcome;
  const auto device =
      KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kFakeAgent, &failed, nullptr, nullptr, &outcome);
  ASSERT_TRUE(device);
  EXPECT_EQ(*at(*device, "integer"), Value(-5));
  EXPECT_EQ(*at(*device, "counter"), Value(std::int64_t{2147483648}));
  EXPECT_EQ(*at(*device, "gauge"), Value(7));
  EXPECT_EQ(*at(*device, "ticks"), Value(std::int64_t{4294967295}));
  EXPECT_EQ(at(*device, "missing"), nullptr);
  EXPECT_EQ(outcome.failure, SnmpFailure::TypeMismatch);
  EXPECT_EQ(outcome.refused.to_ulong(), 0b10000u);
}

Octets withLength(Octets message, std::size_t at, std::vector<std::uint8_t> length) {
  message.erase(message.begin() + static_cast<std::ptrdiff_t>(at));
  message.insert(message.begin() + static_cast<std::ptrdiff_t>(at), length.begin(), length.end());
  return message;
}

std::string longName(std::size_t subidentifiers) {
  std::string name = "1.3";
  for (std::size_t i = 2; i < subidentifiers; ++i) name += ".1";
  return name;
}

struct HostileCase {
  const char* what;
  std::function<Octets(const SeenRequest&)> reply;
  SnmpFailure failure;
};

// Each case waits out the deadline, since a datagram that is not the answer is passed over.
TEST(SnmpManager, HostileAnswersAreNotTakenAndSayWhy) {
  SnmpSetWait(std::chrono::milliseconds(300));
  const auto name = [](const SeenRequest& r) { return r.names.at(0); };
  using F = SnmpFailure;
  const HostileCase cases[] = {
      {"another request id",
       [](const SeenRequest& r) { return message(r.requestId + 1, {binding(r.names[0], octetString("x"))}); },
       F::NoAnswer},
      {"21 bindings",
       [&](const SeenRequest& r) {
         return message(r.requestId, std::vector<Octets>(21, binding(name(r), octetString("x"))));
       },
       F::TooLarge},
      {"a string beyond the datagram's 1500 octets",
       [&](const SeenRequest& r) { return message(r.requestId, {binding(name(r), octetString(std::string(1550, 'x')))}); },
       F::Malformed},
      {"a length beyond the datagram",
       [](const SeenRequest& r) { return withLength(answer(r, {octetString("x")}), 1, {0x7F}); }, F::Malformed},
      {"a name of 300 sub-identifiers",
       [](const SeenRequest& r) { return message(r.requestId, {binding(longName(300), octetString("x"))}); },
       F::TooLarge},
      {"an OBJECT IDENTIFIER value of 300 sub-identifiers",
       [](const SeenRequest& r) { return answer(r, {oid(subids(longName(300)))}); }, F::TooLarge},
      {"a 0x83 length",
       [](const SeenRequest& r) { return withLength(answer(r, {octetString("x")}), 1, {0x83, 0, 0, 40}); },
       F::Malformed},
      {"an indefinite length",
       [](const SeenRequest& r) { return withLength(answer(r, {octetString("x")}), 1, {0x80}); }, F::Malformed},
      {"a request instead of a response",
       [&](const SeenRequest& r) { return message(r.requestId, {binding(name(r), octetString("x"))}, 0, 0, 0xA0); },
       F::NoAnswer},
      {"another variable",
       [](const SeenRequest& r) { return message(r.requestId, {binding(kSysLocation, octetString("x"))}); },
       F::Malformed},
      {"no bindings", [](const SeenRequest& r) { return message(r.requestId, {}); }, F::Malformed},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSnmpAgent agent([&](const SeenRequest& r, std::size_t) { return one(c.reply(r)); });
    ASSERT_TRUE(agent.listening());
    Table table = nodeTable();
    std::uint8_t failed = 0;
    std::uint32_t status = 7;
    SnmpOutcome outcome;
    EXPECT_FALSE(
        KMSNMPManagerCreateNetDeviceUnicastOnce(&table.desc, kFakeAgent, &failed, &status, nullptr, &outcome));
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(status, 7u) << "no answer, no status";
    EXPECT_EQ(table.names.ids[0], subids(kSysName)) << "the table's names are left as they were";
  }
  SnmpSetWait(std::chrono::milliseconds(2000));
}

TEST(SnmpManager, ASuccessfulSecondAttemptLeavesTheFlagAlone) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t index) {
    return one(index == 0 ? message(r.requestId + 1, {}) : answer(r, {octetString("node-f")}));
  });
  ASSERT_TRUE(agent.listening());
  Table table = nodeTable();
  std::uint8_t failed = 0;
  const auto device = KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kFakeAgent, &failed, nullptr, nullptr);
  ASSERT_TRUE(device);
  EXPECT_EQ(*at(*device, kKMSnmpNodeKey), Value("node-f"));
  EXPECT_EQ(failed, 0);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].requestId, seen[0].requestId + 1) << "each attempt is a request of its own";
}

TEST(SnmpManager, TwoFailedAttemptsSetTheFlag) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(message(r.requestId + 1, {})); });
  ASSERT_TRUE(agent.listening());
  Table table = nodeTable();
  std::uint8_t failed = 0;
  EXPECT_FALSE(KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kFakeAgent, &failed, nullptr, nullptr));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(agent.requests().size(), 2u);
}

TEST(SnmpManager, SetWritesTheAgentAndReadsTheAnswer) {
  Table table({{kSysContact, "Contact", KMSNMPManagerAddString}});
  const std::string contact = "Z\xC3\xBCrich \xE2\x98\x83";
  const Dictionary values{{"Contact", Value(contact)}};
  std::uint8_t failed = 0;
  const auto device = KMSNMPManagerSetAndCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, &values);
  ASSERT_TRUE(device);
  EXPECT_EQ(*at(*device, "Contact"), Value(contact));
  const auto read = KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, nullptr, nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(*at(*read, "Contact"), Value(contact));
  const Dictionary empty{{"Contact", Value("")}};
  EXPECT_TRUE(KMSNMPManagerSetAndCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, &empty));
  EXPECT_EQ(failed, 0);
}

TEST(SnmpManager, SetSendsNumbersStringsAndDataAsGiven) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) {
    return one(answer(r, {integer(r.integers[0]), octetString(r.strings[1]), octetString(r.strings[2])}));
  });
  ASSERT_TRUE(agent.listening());
  Table table({{kIfNumber, "n", KMSNMPManagerAddNumber, kBerTagInteger},
               {kSysContact, "s", KMSNMPManagerAddString},
               {kSysLocation, "d", KMSNMPManagerAddBytes}});
  const Dictionary values{{"n", Value(70000)}, {"s", Value("Z\xC3\xBCrich")}, {"d", Value(Bytes{0, 1, 2})}};
  std::uint8_t failed = 0;
  const auto device = KMSNMPManagerSetAndCreateNetDeviceUnicastOnce(&table.desc, kFakeAgent, &failed, &values);
  ASSERT_TRUE(device);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].pduTag, 0xA3);
  EXPECT_EQ(seen[0].types, (std::vector<std::int64_t>{0x02, 0x04, 0x04}));
  EXPECT_EQ(seen[0].integers[0], 70000);
  EXPECT_EQ(seen[0].strings[1], "Z\xC3\xBCrich") << "all octets of the UTF-8 form";
  EXPECT_EQ(seen[0].strings[2], std::string("\0\1\2", 3));
  EXPECT_EQ(*at(*device, "n"), Value(70000));
  EXPECT_EQ(*at(*device, "d"), Value(Bytes{0, 1, 2}));
}

TEST(SnmpManager, SetWithoutAValueForEveryVariableSendsNothing) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {})); });
  ASSERT_TRUE(agent.listening());
  Table table({{kSysContact, "s", KMSNMPManagerAddString}, {kSysLocation, "t", KMSNMPManagerAddString}});
  const std::string half(800, 'x');
  const Dictionary cases[] = {
      {{"s", Value("only one")}},
      {{"s", Value("x")}, {"t", Value(5)}},
      {{"s", Value(half)}, {"t", Value(half)}},  // together beyond the 1500-octet value area
  };
  for (const Dictionary& values : cases) {
    std::uint8_t failed = 0;
    EXPECT_FALSE(KMSNMPManagerSetAndCreateNetDeviceUnicast(&table.desc, kFakeAgent, &failed, &values));
    EXPECT_EQ(failed, 1);
  }
  std::uint8_t failed = 0;
  EXPECT_FALSE(KMSNMPManagerSetAndCreateNetDeviceUnicast(&table.desc, kFakeAgent, &failed, nullptr));
  EXPECT_TRUE(agent.requests().empty());
}

TEST(SnmpManager, SetUpsChooseTheCommunitySettings) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("x")})); });
  ASSERT_TRUE(agent.listening());
  Table table = nodeTable();
  std::uint8_t failed = 0;
  KMSNMPManagerSetupForDell();
  KMSNMPManagerCreateNetDeviceUnicastOnce(&table.desc, kFakeAgent, &failed, nullptr, nullptr);
  KMSNMPManagerSetupForKelmotAsIs();
  KMSNMPManagerCreateNetDeviceUnicastOnce(&table.desc, kFakeAgent, &failed, nullptr, nullptr);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].community, settingString(kSnmpAlternateCommunitySettingKey));
  EXPECT_EQ(seen[1].community, settingString(kSnmpCommunitySettingKey));
}

TEST(SnmpManager, BroadcastDiscoveryFindsBothAgents) {
  Table table({{kSysName, "Node", KMSNMPManagerAddString}, {kSysLocation, "Location", KMSNMPManagerAddString}});
  const Array devices = KMSNMPManagerCreateNetDevice(&table.desc);
  ASSERT_EQ(devices.size(), 2u);
  std::vector<std::string> addresses;
  for (const Value& device : devices) {
    const Dictionary& d = *device.dictionary();
    const std::string& address = *at(d, kKMSnmpIPaddressKey)->string();
    addresses.push_back(address);
    EXPECT_EQ(*at(d, "Node"), Value(snmpget(address.c_str(), kSysName).value_or("?"))) << address;
    EXPECT_EQ(*at(d, "Location"), Value(snmpget(address.c_str(), kSysLocation).value_or("?"))) << address;
    EXPECT_EQ(*at(d, kKMSnmpConnectionKey), Value("Network"));
  }
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{kAgentA, kAgentB}));
}

TEST(SnmpManager, SearchesSkipTheLoopbackInterface) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("node-l")})); });
  ASSERT_TRUE(agent.listening());
  // Loopback as the system lists it (no broadcast address), and once with one.
  const FakeNetworkInterfaces system({{"lo", 1, {{"127.0.0.1", "255.0.0.0", std::nullopt}}},
                                      {"lo2", 2, {{"127.0.0.1", "255.0.0.0", "127.0.0.1"}}}});
  Table table = nodeTable();
  EXPECT_TRUE(KMSNMPManagerCreateNetDevice(&table.desc, system).empty());
  EXPECT_FALSE(KMSNMPManagerCreateMatchedNetDeviceByNode(&table.desc, "node-l", system));
  EXPECT_TRUE(agent.requests().empty());
}

TEST(SnmpManager, DiscoveryTakesAtMost256DatagramsAndSkipsHostileOnes) {
  // 400 datagrams, one in four hostile: without the bound on passes, 300 devices would come back.
  FakeSnmpAgent agent(
      [](const SeenRequest& r, std::size_t) {
        std::vector<Octets> flood;
        for (int i = 0; i < 400; ++i) {
          switch (i % 8) {
            case 3: flood.push_back(message(r.requestId + 1, {binding(kSysName, octetString("wrong id"))})); break;
            case 7: flood.push_back(Octets{0x30, 0x80, 0x00, 0x00}); break;
            default: flood.push_back(answer(r, {octetString("flood")}));
          }
        }
        return flood;
      },
      std::chrono::microseconds(200));
  ASSERT_TRUE(agent.listening());
  // An interface whose broadcast address is the scripted agent's.
  const FakeNetworkInterfaces system({{"flood0", 5, {{"127.0.0.2", "255.0.0.0", "127.0.0.1"}}}});
  Table table = nodeTable();
  const Array devices = KMSNMPManagerCreateNetDevice(&table.desc, system);
  EXPECT_GT(devices.size(), 0u);
  EXPECT_LE(devices.size(), 256u);
  for (const Value& device : devices) {
    EXPECT_EQ(*at(*device.dictionary(), kKMSnmpNodeKey), Value("flood"));
    EXPECT_EQ(*at(*device.dictionary(), kKMSnmpIPaddressKey), Value(kFakeAgent));
  }
}

TEST(SnmpManager, DiscoveryAsksEveryAddressWithCarrierWithOneRequest) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("node-m")})); });
  ASSERT_TRUE(agent.listening());
  // Broadcast addresses that reach the scripted agent: two addresses on one link, one link without
  // carrier.
  Ipv4Interface down{"down0", 6, {{"127.0.0.4", "255.0.0.0", "127.0.0.1"}}};
  down.carrier = false;
  const FakeNetworkInterfaces system(
      {{"multi0", 5, {{"127.0.0.2", "255.0.0.0", "127.0.0.1"}, {"127.0.0.3", "255.0.0.0", "127.0.0.1"}}}, down});
  Table table = nodeTable();
  const Array devices = KMSNMPManagerCreateNetDevice(&table.desc, system);
  EXPECT_EQ(devices.size(), 2u);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u) << "each address of the link with carrier";
  EXPECT_EQ(seen[0].requestId, seen[1].requestId) << "one request sent to every address";
}

// An agent that takes every request and never answers: the discovery waits its whole wait unless
// cancelled.
TEST(SnmpManager, ACancelEndsTheDiscoveryAtOnce) {
  using namespace std::chrono_literals;
  FakeSnmpAgent agent([](const SeenRequest&, std::size_t) { return std::vector<Octets>{}; });
  ASSERT_TRUE(agent.listening());
  const FakeNetworkInterfaces system({{"silent0", 5, {{"127.0.0.2", "255.0.0.0", "127.0.0.1"}}}});
  Table table = nodeTable();
  const auto wait = SnmpWait();
  SnmpSetWait(30s);

  {  // cancelled from another thread while the discovery waits for answers
    SnmpCancel cancel;
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cancel.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const Array devices = KMSNMPManagerCreateNetDevice(&table.desc, system, &cancel);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_TRUE(devices.empty());
    EXPECT_LT(took, 10s) << "the discovery waited for its deadline";
    EXPECT_EQ(agent.requests().size(), 1u) << "the request went out before the cancel";
  }
  {  // cancelled before it starts: no request goes out, and nothing is waited for
    SnmpCancel cancel;
    cancel.cancel();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(KMSNMPManagerCreateNetDevice(&table.desc, system, &cancel).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(agent.requests().size(), 1u) << "a request sent after the cancel";
  }
  SnmpSetWait(wait);
}

TEST(SnmpManager, MatchedSearchLeavesTheCallersRecordReusable) {
  Table table = nodeTable();
  SnmpPdu pdu{};
  ASSERT_TRUE(createMatchedNetDeviceWithSNMPByNode(&pdu, &table.desc, "192.0.2.255", "node-a"));
  EXPECT_EQ(pdu.varBinds[0].oid, &table.oids[0].oid);
  EXPECT_EQ(pdu.varBinds[0].octets, nullptr);
  EXPECT_EQ(pdu.varBinds[0].oidValue, nullptr);
  // Sent again as it stands, with nothing of the search's answers left in it.
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("x")})); });
  ASSERT_TRUE(agent.listening());
  std::array<std::uint8_t, 8> buffer{};
  SnmpOctets octets{0, 7, buffer.data()};
  SnmpItem item{kBerTagOctetString, 0, &octets};
  EXPECT_EQ(gmain(pdu, std::span(&item, 1), kFakeAgent), kSnmpStatusOk);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].community, settingString(kSnmpCommunitySettingKey));
  EXPECT_EQ(seen[0].names, std::vector<std::string>{kSysName});
}

TEST(SnmpManager, MatchedSearchFindsTheNodeByName) {
  Table table = nodeTable();
  const auto device = KMSNMPManagerCreateMatchedNetDeviceByNode(&table.desc, "node-b");
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, (Dictionary{{kKMSnmpNodeKey, Value("node-b")},
                                 {kKMSnmpConnectionKey, Value("Network")},
                                 {kKMSnmpIPaddressKey, Value(kAgentB)}}));
}

}  // namespace
}  // namespace km
