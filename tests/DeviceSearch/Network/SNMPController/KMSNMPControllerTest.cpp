// The controller against scripted agents on the in-memory network.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/SNMPController/KMSNMPController.h"
#include "MemorySnmpAgent.h"

namespace km {
namespace {

using namespace km::test;

// Short names for the two information types read and written here; the only other type used is the
// value 3 in the unknown-type case.
constexpr std::int64_t kNumber = KMSNMPController::kInformationTypeNumber;
constexpr std::int64_t kString = KMSNMPController::kInformationTypeString;

// Every request in these tests goes to this address, carried by the options each ScriptedSnmpAgent
// provides.
constexpr const char* kAgent = ScriptedSnmpAgent::kAddress;

// Agent scripts return a list of datagrams, so a script can stay silent, answer once or answer
// several times; one() wraps the usual single reply.
std::vector<Octets> one(Octets datagram) { return {std::move(datagram)}; }

// Each failed get returns no value and leaves a status that tells an agent's SNMP error apart from
// having no usable answer; a value of the wrong type fails the get yet leaves the status at 0.
TEST(SnmpController, FailedGetsSayWhy) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::function<std::vector<Octets>(const SeenRequest&)> reply;
    std::uint8_t status;
  };
  // An answer with error status 2 and index 1 gives kConnectionSnmpError. Silence, two octets that
  // form no message and a datagram over 1500 octets all give kConnectionNoValidAnswer.
  const Case cases[] = {
      {"noSuchName", [](const SeenRequest& r) { return one(answer(r, {}, 2, 1)); },
       KMSNMPController::kConnectionSnmpError},
      {"silence", [](const SeenRequest&) { return std::vector<Octets>{}; },
       KMSNMPController::kConnectionNoValidAnswer},
      {"garbage", [](const SeenRequest&) { return one(Octets{0x30, 0x80}); },
       KMSNMPController::kConnectionNoValidAnswer},
      {"a datagram beyond 1500 octets",
       [](const SeenRequest& r) { return one(answer(r, {octetString(std::string(1600, 'x'))})); },
       KMSNMPController::kConnectionNoValidAnswer},
      // Left out of the values, but no connection failure.
      {"an INTEGER for a string", [](const SeenRequest& r) { return one(answer(r, {integer(1)})); }, 0},
  };
  const KMSNMPController controller;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The agent captures c by reference and lives only for this iteration, so each case gets its
    // own agent and its own record of requests.
    ScriptedSnmpAgent agent([&](const SeenRequest& r, std::size_t) { return c.reply(r); });
    SnmpRequestOptions options = agent.options;
    // The 200 ms deadline bounds the silent case, which would otherwise wait for an answer that
    // never comes.
    options.deadline = SnmpClock::now() + 200ms;
    std::uint8_t status = 0;
    EXPECT_FALSE(controller.getDeviceInformationWithObjectID(kSysName, kString, kAgent, &status, options));
    EXPECT_EQ(status, c.status);
  }
  std::uint8_t status = 0;
  // With default options, an address that cannot be parsed ends as kConnectionNoValidAnswer.
  EXPECT_FALSE(controller.getDeviceInformationWithObjectID(kSysName, kString, "not-an-address", &status));
  EXPECT_EQ(status, KMSNMPController::kConnectionNoValidAnswer);
}

// Requests the controller refuses to build fail before any datagram leaves: the status stays 0 and
// the agent records no request.
TEST(SnmpController, GetsThatCannotBeMadeSendNothing) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("x")})); });
  // "1" followed by 255 copies of ".1" gives an object identifier of 1 + 255 = 256 elements.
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
    EXPECT_FALSE(
        controller.getDeviceInformationsWithObjectIDs(&c.ids, &c.types, kAgent, &status, nullptr, agent.options));
    EXPECT_EQ(status, 0);
  }
  std::uint8_t status = 0;
  const std::vector<std::string> ids{kSysName};
  const std::vector<std::int64_t> types{kString};
  // A null address, null identifiers and a missing type are refused the same way as the cases
  // above.
  EXPECT_FALSE(controller.getDeviceInformationsWithObjectIDs(&ids, &types, nullptr, &status));
  EXPECT_FALSE(controller.getDeviceInformationsWithObjectIDs(nullptr, &types, kAgent, &status, nullptr, agent.options));
  EXPECT_FALSE(controller.getDeviceInformationWithObjectID(kSysName, std::nullopt, kAgent, &status, agent.options));
  // Across all the calls above, not one request reached the agent.
  EXPECT_TRUE(agent.requests().empty());
}

// The first reply carries requestId + 1, which matches no request, so only the retry at index 1
// yields "second"; the status stays 0 because the get ends in success.
TEST(SnmpController, ARetryTurnsAFailedFirstAttemptIntoAnAnswer) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t index) {
    return one(index == 0 ? message(r.requestId + 1, {}) : answer(r, {octetString("second")}));
  });
  std::uint8_t status = 0;
  EXPECT_EQ(KMSNMPController().getDeviceInformationWithObjectID(kSysName, kString, kAgent, &status, agent.options),
            Value("second"));
  EXPECT_EQ(status, 0);
}

TEST(SnmpController, SetTriesAgainUntilTheDeviceAccepts) {
  // Error answers to the first two tries, then acceptance.
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t index) {
    // Each reply echoes the integer the request carried. Indexes 0 and 1 get error status 2 with
    // index 1, and index 2 gets status 0.
    return one(answer(r, {integer(r.integers[0])}, index < 2 ? 2 : 0, index < 2 ? 1 : 0));
  });
  const Value value(42);
  // With 3 tries allowed, the third request is accepted and the set succeeds.
  EXPECT_TRUE(
      KMSNMPController().setDeviceInformationsWithObjectID(kIfNumber, kNumber, &value, kAgent, 3, agent.options));
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 3u);
  // 0xA3 is the SNMP SetRequest PDU tag and 0x02 the BER INTEGER tag, so the accepted request set
  // 42 as an integer.
  EXPECT_EQ(seen[2].pduTag, 0xA3);
  EXPECT_EQ(seen[2].types[0], 0x02);
  EXPECT_EQ(seen[2].integers[0], 42);
}

TEST(SnmpController, SetGivesUpAfterItsTries) {
  // Every answer is an error, so with 2 tries the set fails after exactly 2 requests.
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {}, 2, 1)); });
  const Value value("x");
  EXPECT_FALSE(
      KMSNMPController().setDeviceInformationsWithObjectID(kSysContact, kString, &value, kAgent, 2, agent.options));
  EXPECT_EQ(agent.requests().size(), 2u) << "two tries; an answered attempt is not repeated";
}

// Each call breaks one precondition: zero tries, a null value, a number for a string type, a
// string for a number type, a null object identifier or a null address. None of them sends a
// request.
TEST(SnmpController, SetsThatCannotBeMadeSendNothing) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {})); });
  const KMSNMPController controller;
  const Value text("x");
  const Value number(1);
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &text, kAgent, 0, agent.options));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, nullptr, kAgent, 2, agent.options));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &number, kAgent, 1, agent.options));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kNumber, &text, kAgent, 1, agent.options));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(nullptr, kString, &text, kAgent, 1, agent.options));
  EXPECT_FALSE(controller.setDeviceInformationsWithObjectID(kSysContact, kString, &text, nullptr, 1, agent.options));
  EXPECT_TRUE(agent.requests().empty());
}

}  // namespace
}  // namespace km
