// The device manager against the snmp-net fixture's agents over UDP; runs inside the namespace
// kmtest-snmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "SnmpTestPeers.h"
#include "SnmpTestRequests.h"

namespace km {
namespace {

using namespace km::test;

// Shorthand for find, which gives nullptr when the key is absent.
const Value* at(const Dictionary& d, const char* key) { return find(d, key); }

TEST(SnmpManager, UnicastGetBuildsTheDeviceDictionary) {
  Table table({{kSysName, "Node", KMSNMPManagerAddString}, {kIfNumber, "Interfaces", KMSNMPManagerAddNumber}});
  std::uint8_t failed = 0;
  // Both start at 9, so a reset to 0 on success can be seen.
  std::uint32_t status = 9, index = 9;
  const auto device = KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, &status, &index);
  ASSERT_TRUE(device);
  const auto interfaces = snmpget(kAgentA, kIfNumber);
  ASSERT_TRUE(interfaces);
  // The dictionary holds exactly the two columns plus the connection and IP-address keys.
  // Interfaces is stored as a number, compared with snmpget's text converted by stoi.
  EXPECT_EQ(*device, (Dictionary{{"Node", Value(*snmpget(kAgentA, kSysName))},
                                 {"Interfaces", Value(std::stoi(*interfaces))},
                                 {kKMSnmpConnectionKey, Value("Network")},
                                 {kKMSnmpIPaddressKey, Value(kAgentA)}}));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(index, 0u);
}

// sysUpTime is TimeTicks, the type of many numeric objects; with sysName it fills both columns.
TEST(SnmpManager, NumberColumnsTakeTimeTicksFromTheAgent) {
  // sysUpTime is TimeTicks, and it must be stored as an integer greater than zero next to the
  // string column, with no failure recorded.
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

TEST(SnmpManager, SetWritesTheAgentAndReadsTheAnswer) {
  Table table({{kSysContact, "Contact", KMSNMPManagerAddString}});
  // A contact with multi-octet UTF-8 characters checks that every octet is written and read back.
  const std::string contact = "Z\xC3\xBCrich \xE2\x98\x83";
  const Dictionary values{{"Contact", Value(contact)}};
  std::uint8_t failed = 0;
  // The set call returns the dictionary decoded from the agent's answer. A separate unicast read
  // then confirms the agent really kept the value.
  const auto device = KMSNMPManagerSetAndCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, &values);
  ASSERT_TRUE(device);
  EXPECT_EQ(*at(*device, "Contact"), Value(contact));
  const auto read = KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, nullptr, nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(*at(*read, "Contact"), Value(contact));
  // Writing an empty string also succeeds, and it leaves the agent without the test's contact.
  const Dictionary empty{{"Contact", Value("")}};
  EXPECT_TRUE(KMSNMPManagerSetAndCreateNetDeviceUnicast(&table.desc, kAgentA, &failed, &empty));
  EXPECT_EQ(failed, 0);
}

TEST(SnmpManager, BroadcastDiscoveryFindsBothAgents) {
  Table table({{kSysName, "Node", KMSNMPManagerAddString}, {kSysLocation, "Location", KMSNMPManagerAddString}});
  // Discovery returns one dictionary per answering agent. Their order is not fixed, so the
  // addresses are sorted before they are compared.
  const Array devices = KMSNMPManagerCreateNetDevice(&table.desc);
  ASSERT_EQ(devices.size(), 2u);
  std::vector<std::string> addresses;
  for (const Value& device : devices) {
    const Dictionary& d = *device.dictionary();
    const std::string& address = *at(d, kKMSnmpIPaddressKey)->string();
    addresses.push_back(address);
    // Each device's values are compared with what snmpget reads from that device's own address.
    EXPECT_EQ(*at(d, "Node"), Value(snmpget(address.c_str(), kSysName).value_or("?"))) << address;
    EXPECT_EQ(*at(d, "Location"), Value(snmpget(address.c_str(), kSysLocation).value_or("?"))) << address;
    EXPECT_EQ(*at(d, kKMSnmpConnectionKey), Value("Network"));
  }
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{kAgentA, kAgentB}));
}

TEST(SnmpManager, MatchedSearchFindsTheNodeByName) {
  Table table = nodeTable();
  // Only the node column, the connection and the IP address are stored for the matched agent.
  const auto device = KMSNMPManagerCreateMatchedNetDeviceByNode(&table.desc, "node-b");
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, (Dictionary{{kKMSnmpNodeKey, Value("node-b")},
                                 {kKMSnmpConnectionKey, Value("Network")},
                                 {kKMSnmpIPaddressKey, Value(kAgentB)}}));
}

}  // namespace
}  // namespace km
