// The controller against the snmp-net fixture's agents over UDP; runs inside the namespace
// kmtest-snmp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceSearch/Network/SNMPController/KMSNMPController.h"
#include "SnmpTestPeers.h"

namespace km {
namespace {

using namespace km::test;

// These type codes choose whether each value is asked for and returned as a number or as a string.
constexpr std::int64_t kNumber = KMSNMPController::kInformationTypeNumber;
constexpr std::int64_t kString = KMSNMPController::kInformationTypeString;

TEST(SnmpController, GetReturnsValuesUnderTheirObjectIds) {
  const KMSNMPController controller;
  const std::vector<std::string> ids{kSysLocation, kIfNumber};
  const std::vector<std::int64_t> types{kString, kNumber};
  std::uint8_t status = 0;
  // ids and types are matched by position. The result maps each object id to its value, and status
  // stays 0 when every value came back.
  const auto values = controller.getDeviceInformationsWithObjectIDs(&ids, &types, kAgentB, &status);
  ASSERT_TRUE(values);
  // The expected values are read with snmpget from the same agent, so nothing depends on fixed
  // agent data. ifNumber is compared as a number through stoi.
  const auto interfaces = snmpget(kAgentB, kIfNumber);
  ASSERT_TRUE(interfaces);
  EXPECT_EQ(*values, (Dictionary{{kSysLocation, Value(*snmpget(kAgentB, kSysLocation))},
                                 {kIfNumber, Value(std::stoi(*interfaces))}}));
  EXPECT_EQ(status, 0);

  EXPECT_EQ(controller.getDeviceInformationWithObjectID(kSysName, kString, kAgentA, &status),
            Value(*snmpget(kAgentA, kSysName)));
}

TEST(SnmpController, SetWritesTheAgent) {
  const KMSNMPController controller;
  const Value contact("set by the controller");
  // The write is checked twice: through snmpget and through the controller's own get.
  ASSERT_TRUE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &contact, kAgentB, 1));
  EXPECT_EQ(snmpget(kAgentB, kSysContact), "set by the controller");
  std::uint8_t status = 0;
  EXPECT_EQ(controller.getDeviceInformationWithObjectID(kSysContact, kString, kAgentB, &status), contact);
  const Value empty("");
  // Setting an empty string is accepted as well, and it leaves sysContact empty.
  EXPECT_TRUE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &empty, kAgentB));
}

}  // namespace
}  // namespace km
