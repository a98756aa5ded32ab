// The controller against the snmp-net fixture's agents and a scripted agent; runs inside the
// namespace kmtest-snmp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceSearch/Network/SNMPController/KMSNMPController.h"
#include "SnmpTestPeers.h"

namespace km {
namespace {

using namespace km::test;

constexpr std::int64_t kNumber = KMSNMPController::kInformationTypeNumber;
constexpr std::int64_t kString = KMSNMPController::kInformationTypeString;

std::vector<Octets> one(Octets datagram) { return {std::move(datagram)}; }

TEST(SnmpController, GetReturnsValuesUnderTheirObjectIds) {
  const KMSNMPController controller;
  const std::vector<std::string> ids{kSysLocation, kIfNumber};
  const std::vector<std::int64_t> types{kString, kNumber};
  std::uint8_t status = 0;
  const auto values = controller.getDeviceInformationsWithObjectIDs(&ids, &types, kAgentB, &status);
  ASSERT_TRUE(values);
  const auto interfaces = snmpget(kAgentB, kIfNumber);
  ASSERT_TRUE(interfaces);
  EXPECT_EQ(*values, (Dictionary{{kSysLocation, Value(*snmpget(kAgentB, kSysLocation))},
                                 {kIfNumber, Value(std::stoi(*interfaces))}}));
  EXPECT_EQ(status, 0);

  EXPECT_EQ(controller.getDeviceInformationWithObjectID(kSysName, kString, kAgentA, &status),
            Value(*snmpget(kAgentA, kSysName)));
}

TEST(SnmpController, FailedGetsSayWhy) {
  struct Case {
    const char* address;
    const char* oid;
    std::uint8_t status;
  };
  const Case cases[] = {
      {kAgentA, kMissing, KMSNMPController::kConnectionSnmpError},
      {kNobody, kSysName, KMSNMPController::kConnectionNoValidAnswer},
      {"not-an-address", kSysName, KMSNMPController::kConnectionNoValidAnswer},
  };
  const KMSNMPController controller;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::uint8_t status = 0;
    EXPECT_FALSE(controller.getDeviceInformationWithObjectID(c.oid, kString, c.address, &status));
    EXPECT_EQ(status, c.status);
  }
}

TEST(SnmpController, GetsThatCannotBeMadeSendNothing) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("x")})); });
  ASSERT_TRUE(agent.listening());
  std::string long256 = "1";
  for (int i = 1; i < 256; ++i) long256 += ".1";
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    std::vector<std::int64_t> types;
  };
  const Case cases[] = {
      {"arrays of different lengths", {kSysName, kSysLocation}, {kString}},
      {"256 elements", {long256}, {kString}},
      {"unknown information type", {kSysName}, {3}},
      {"no variables", {}, {}},
      {"21 variables", std::vector<std::string>(21, kSysName), std::vector<std::int64_t>(21, kString)},
  };
  const KMSNMPController controller;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t status = 0;
    EXPECT_FALSE(controller.getDeviceInformationsWithObjectIDs(&c.ids, &c.types, kFakeAgent, &status));
    EXPECT_EQ(status, 0);
  }
  std::uint8_t status = 0;
  const std::vector<std::string> ids{kSysName};
  const std::vector<std::int64_t> types{kString};
  EXPECT_FALSE(controller.getDeviceInformationsWithObjectIDs(&ids, &types, nullptr, &status));
  EXPECT_FALSE(controller.getDeviceInformationsWithObjectIDs(nullptr, &types, kFakeAgent, &status));
  EXPECT_FALSE(controller.getDeviceInformationWithObjectID(kSysName, std::nullopt, kFakeAgent, &status));
  EXPECT_TRUE(agent.requests().empty());
}

TEST(SnmpController, ARetryTurnsAFailedFirstAttemptIntoAnAnswer) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t index) {
    return one(index == 0 ? message(r.requestId + 1, {}) : answer(r, {octetString("second")}));
  });
  ASSERT_TRUE(agent.listening());
  std::uint8_t status = 0;
  EXPECT_EQ(KMSNMPController().getDeviceInformationWithObjectID(kSysName, kString, kFakeAgent, &status), Value("second"));
  EXPECT_EQ(status, 0);
}

TEST(SnmpController, SetWritesTheAgent) {
  const KMSNMPController controller;
  const Value contact("set by the controller");
  ASSERT_TRUE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &contact, kAgentB, 1));
  EXPECT_EQ(snmpget(kAgentB, kSysContact), "set by the controller");
  std::uint8_t status = 0;
  EXPECT_EQ(controller.getDeviceInformationWithObjectID(kSysContact, kString, kAgentB, &status), contact);
  const Value empty("");
  EXPECT_TRUE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &empty, kAgentB));
}

TEST(SnmpController, SetTriesAgainUntilTheDeviceAccepts) {
  // Error answers to the first two tries, then acceptance.
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t index) {
    return one(answer(r, {integer(r.integers[0])}, index < 2 ? 2 : 0, index < 2 ? 1 : 0));
  });
  ASSERT_TRUE(agent.listening());
  const Value value(42);
  EXPECT_TRUE(KMSNMPController().setDeviceInformationsWithObjectID(kIfNumber, kNumber, &value, kFakeAgent, 3));
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].pduTag, 0xA3);
  EXPECT_EQ(seen[2].types[0], 0x02);
  EXPECT_EQ(seen[2].integers[0], 42);
}

TEST(SnmpController, SetGivesUpAfterItsTries) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {}, 2, 1)); });
  ASSERT_TRUE(agent.listening());
  const Value value("x");
  EXPECT_FALSE(KMSNMPController().setDeviceInformationsWithObjectID(kSysContact, kString, &value, kFakeAgent, 2));
  EXPECT_EQ(agent.requests().size(), 2u) << "two tries; an answered attempt is not repeated";
}

TEST(SnmpController, SetsThatCannotBeMadeSendNothing) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {})); });
  ASSERT_TRUE(agent.listening());
  const KMSNMPController controller;
  const Value text("x");
  const Value number(1);
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &text, kFakeAgent, 0));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, nullptr, kFakeAgent, 2));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &number, kFakeAgent, 1));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kNumber, &text, kFakeAgent, 1));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(nullptr, kString, &text, kFakeAgent, 1));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &text, nullptr, 1));
  EXPECT_TRUE(agent.requests().empty());
}

}  // namespace
}  // namespace km
