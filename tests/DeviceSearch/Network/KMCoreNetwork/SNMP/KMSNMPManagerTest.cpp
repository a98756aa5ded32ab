// The device manager against scripted agents on the in-memory network.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "MemorySnmpAgent.h"
#include "SnmpTestRequests.h"
#include "platform/FixedNetworkInterfaces.h"
#include "platform/Settings.h"

namespace km {
namespace {

using namespace km::test;

// The scripted agent's unicast address and the broadcast address its network answers on.
constexpr const char* kAgent = ScriptedSnmpAgent::kAddress;
constexpr const char* kBroadcast = ScriptedSnmpAgent::kBroadcast;

// Wraps one datagram as the scripted agent's whole reply to a request.
std::vector<Octets> one(Octets datagram) { return {std::move(datagram)}; }

const Value* at(const Dictionary& d, const char* key) { return find(d, key); }

TEST(SnmpManager, ErrorStatusGoesToTheOutputsNotTheFlag) {
  // The agent answers noSuchName with error index 2. Both numbers go to the status and index
  // outputs, while failed stays 0. An error answer is not retried, so only one request is seen.
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {}, 2, 2)); });
  Table table({{kSysName, "Node", KMSNMPManagerAddString}, {kMissing, "Missing", KMSNMPManagerAddString}});
  std::uint8_t failed = 0;
  std::uint32_t status = 0, index = 0;
  EXPECT_FALSE(KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgent, &failed, &status, &index, nullptr,
                                                   agent.options));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(status, 2u) << "noSuchName";
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(agent.requests().size(), 1u) << "an answer is not asked for again";
}

TEST(SnmpManager, ARefusedColumnIsReportedAndTheOthersKeepTheirValues) {
  // The four answered values match the table's rows in order. The row with a null handler takes a
  // binding but stores nothing. The INTEGER given to a string column is refused alone, so refused
  // is 0b10 (the second column), and the other columns keep their values.
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) {
    return one(answer(r, {octetString("node-a"), integer(2), octetString("x"), octetString("lab a")}));
  });
  Table table({{kSysName, "a", KMSNMPManagerAddString},
               {kIfNumber, "b", KMSNMPManagerAddString},  // an INTEGER: refused
               {kSysContact, "ignored", nullptr},
               {kSysLocation, "c", KMSNMPManagerAddString}});
  std::uint8_t failed = 0;
  SnmpOutcome outcome;
  const auto device =
      KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgent, &failed, nullptr, nullptr, &outcome, agent.options);
  ASSERT_TRUE(device);
  EXPECT_EQ(*device, (Dictionary{{"a", Value("node-a")},
                                 {"c", Value("lab a")},
                                 {kKMSnmpConnectionKey, Value("Network")},
                                 {kKMSnmpIPaddressKey, Value(kAgent)}}));
  EXPECT_EQ(outcome.failure, SnmpFailure::TypeMismatch);
  EXPECT_EQ(outcome.refused.to_ulong(), 0b10u);
  EXPECT_EQ(failed, 0);
}

// Values an agent may send for a number column: the unsigned types from 2^31 in the five-octet
// form, and a missing value (NULL), which is refused for its column alone.
TEST(SnmpManager, NumberColumnsTakeEveryIntegerTypeAsA64BitNumber) {
  // Counter32 and TimeTicks come in the five-octet form with a leading zero octet, which is how
  // 2^31 and above are encoded as positive values. Gauge32 uses the short form. NULL is refused
  // for the fifth column only, so refused is 0b10000.
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) {
    const Octets counter = {0x41, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00};
    const Octets ticks = {0x43, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    return one(answer(r, {integer(-5), counter, integer(7, 0x42), ticks, Octets{0x05, 0x00}}));
  });
  Table table({{"1.3.1", "integer", KMSNMPManagerAddNumber}, {"1.3.2", "counter", KMSNMPManagerAddNumber},
               {"1.3.3", "gauge", KMSNMPManagerAddNumber}, {"1.3.4", "ticks", KMSNMPManagerAddNumber},
               {"1.3.5", "missing", KMSNMPManagerAddNumber}});
  std::uint8_t failed = 0;
  SnmpOutcome outcome;
  const auto device =
      KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgent, &failed, nullptr, nullptr, &outcome, agent.options);
  ASSERT_TRUE(device);
  EXPECT_EQ(*at(*device, "integer"), Value(-5));
  EXPECT_EQ(*at(*device, "counter"), Value(std::int64_t{2147483648}));
  EXPECT_EQ(*at(*device, "gauge"), Value(7));
  EXPECT_EQ(*at(*device, "ticks"), Value(std::int64_t{4294967295}));
  EXPECT_EQ(at(*device, "missing"), nullptr);
  EXPECT_EQ(outcome.failure, SnmpFailure::TypeMismatch);
  EXPECT_EQ(outcome.refused.to_ulong(), 0b10000u);
}

// Replaces the single length octet at position at with the octets given. With at = 1, that is the
// length of the message's outer SEQUENCE in a short message such as these.
Octets withLength(Octets message, std::size_t at, std::vector<std::uint8_t> length) {
  message.erase(message.begin() + static_cast<std::ptrdiff_t>(at));
  message.insert(message.begin() + static_cast<std::ptrdiff_t>(at), length.begin(), length.end());
  return message;
}

// Gives a name of the requested number of sub-identifiers: "1.3" followed by ".1" repeated n−2
// times, so longName(300) has 300.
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
  // Every case here waits out the deadline, so the wait is cut to 300 ms and set back to 2000 ms
  // at the end.
  SnmpSetWait(std::chrono::milliseconds(300));
  // The first name the request asked for, so the hostile reply names the right variable.
  const auto name = [](const SeenRequest& r) { return r.names.at(0); };
  using F = SnmpFailure;
  // Datagrams that are not the answer (another request id, a GetRequest tag, an SNMPv2c answer)
  // end as NoAnswer. Answers over the limits (21 bindings, a 1550-octet string beyond the 1500
  // octets received, 300 sub-identifiers in a name or in a value) end as TooLarge. Broken lengths,
  // a wrong or missing binding, a three-octet IpAddress and a padded sub-identifier end as
  // Malformed.
  const HostileCase cases[] = {
      {"another request id",
       [](const SeenRequest& r) { return message(r.requestId + 1, {binding(r.names[0], octetString("x"))}); },
       F::NoAnswer},
      {"21 bindings",
       [&](const SeenRequest& r) {
         return message(r.requestId, std::vector<Octets>(21, binding(name(r), octetString("x"))));
       },
       F::TooLarge},
      {"a datagram beyond the 1500 octets received",
       [&](const SeenRequest& r) {
         return message(r.requestId, {binding(name(r), octetString(std::string(1550, 'x')))});
       },
       F::TooLarge},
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
      {"an IpAddress of three octets", [](const SeenRequest& r) { return answer(r, {tlv(0x40, {10, 0, 1})}); },
       F::Malformed},
      {"the name asked for with a padded sub-identifier (80 05 for 5)",
       [](const SeenRequest& r) {
         const Octets name = tlv(0x06, {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x80, 0x05, 0x00});
         return message(r.requestId, {tlv(0x30, name + octetString("x"))});
       },
       F::Malformed},
      {"an SNMPv2c answer", [](const SeenRequest& r) { return answerOfVersion(1, r, {octetString("x")}); },
       F::NoAnswer},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSnmpAgent agent([&](const SeenRequest& r, std::size_t) { return one(c.reply(r)); });
    Table table = nodeTable();
    std::uint8_t failed = 0;
    std::uint32_t status = 7;
    SnmpOutcome outcome;
    // The Once variant makes a single attempt. Every hostile case sets failed to 1, leaves status
    // at its 7, and leaves the table's names as they were, so decoding never writes into the
    // table.
    EXPECT_FALSE(
        KMSNMPManagerCreateNetDeviceUnicastOnce(&table.desc, kAgent, &failed, &status, nullptr, &outcome,
                                                agent.options));
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(status, 7u) << "no answer, no status";
    EXPECT_EQ(table.names.ids[0], subids(kSysName)) << "the table's names are left as they were";
  }
  SnmpSetWait(std::chrono::milliseconds(2000));
}

TEST(SnmpManager, ASuccessfulSecondAttemptLeavesTheFlagAlone) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t index) {
    // The agent's second argument counts requests. The first request gets a wrong-id datagram and
    // the second gets the real answer, so the retry succeeds and failed stays 0.
    return one(index == 0 ? message(r.requestId + 1, {}) : answer(r, {octetString("node-f")}));
  });
  Table table = nodeTable();
  std::uint8_t failed = 0;
  const auto device =
      KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgent, &failed, nullptr, nullptr, nullptr, agent.options);
  ASSERT_TRUE(device);
  EXPECT_EQ(*at(*device, kKMSnmpNodeKey), Value("node-f"));
  EXPECT_EQ(failed, 0);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The retry takes a new request id, one above the first.
  EXPECT_EQ(seen[1].requestId, seen[0].requestId + 1) << "each attempt is a request of its own";
}

TEST(SnmpManager, TwoFailedAttemptsSetTheFlag) {
  // Both attempts get a wrong-id datagram. After two requests the call gives up and sets failed.
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(message(r.requestId + 1, {})); });
  Table table = nodeTable();
  std::uint8_t failed = 0;
  EXPECT_FALSE(
      KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgent, &failed, nullptr, nullptr, nullptr, agent.options));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(agent.requests().size(), 2u);
}

TEST(SnmpManager, SetSendsNumbersStringsAndDataAsGiven) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) {
    return one(answer(r, {integer(r.integers[0]), octetString(r.strings[1]), octetString(r.strings[2])}));
  });
  // The number column names INTEGER explicitly as its set type. The other columns are sent as
  // OCTET STRING.
  Table table({{kIfNumber, "n", KMSNMPManagerAddNumber, kBerTagInteger},
               {kSysContact, "s", KMSNMPManagerAddString},
               {kSysLocation, "d", KMSNMPManagerAddBytes}});
  // 70000 needs more than 16 bits. The UTF-8 string and the bytes, which include a zero octet,
  // must be sent octet for octet.
  const Dictionary values{{"n", Value(70000)}, {"s", Value("Z\xC3\xBCrich")}, {"d", Value(Bytes{0, 1, 2})}};
  std::uint8_t failed = 0;
  const auto device =
      KMSNMPManagerSetAndCreateNetDeviceUnicastOnce(&table.desc, kAgent, &failed, &values, nullptr, agent.options);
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
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {})); });
  Table table({{kSysContact, "s", KMSNMPManagerAddString}, {kSysLocation, "t", KMSNMPManagerAddString}});
  const std::string half(800, 'x');
  // Each of these is refused before anything is sent: a value missing for t, a number given for a
  // string column, and two 800-octet strings (1600 together) that exceed the 1500-octet value
  // area. A null dictionary is refused too, and the agent must see no request at all.
  const Dictionary cases[] = {
      {{"s", Value("only one")}},
      {{"s", Value("x")}, {"t", Value(5)}},
      {{"s", Value(half)}, {"t", Value(half)}},  // together beyond the 1500-octet value area
  };
  for (const Dictionary& values : cases) {
    std::uint8_t failed = 0;
    EXPECT_FALSE(
        KMSNMPManagerSetAndCreateNetDeviceUnicast(&table.desc, kAgent, &failed, &values, nullptr, agent.options));
    EXPECT_EQ(failed, 1);
  }
  std::uint8_t failed = 0;
  EXPECT_FALSE(
      KMSNMPManagerSetAndCreateNetDeviceUnicast(&table.desc, kAgent, &failed, nullptr, nullptr, agent.options));
  EXPECT_TRUE(agent.requests().empty());
}

TEST(SnmpManager, SetUpsChooseTheCommunitySettings) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("x")})); });
  Table table = nodeTable();
  std::uint8_t failed = 0;
  // The first set-up call makes the next request use the alternate community setting. The second
  // set-up call goes back to the default community setting.
  KMSNMPManagerSetupForDell();
  KMSNMPManagerCreateNetDeviceUnicastOnce(&table.desc, kAgent, &failed, nullptr, nullptr, nullptr, agent.options);
  KMSNMPManagerSetupForKelmotAsIs();
  KMSNMPManagerCreateNetDeviceUnicastOnce(&table.desc, kAgent, &failed, nullptr, nullptr, nullptr, agent.options);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].community, settingString(kSnmpAlternateCommunitySettingKey));
  EXPECT_EQ(seen[1].community, settingString(kSnmpCommunitySettingKey));
}

TEST(SnmpManager, SearchesSkipTheLoopbackInterface) {
  MemorySnmpNetwork network;
  const auto reply = [](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("node-l")})); };
  // The only agent sits on loopback. Its interface is listed once without a broadcast address and
  // once with one, and in both forms discovery and the node search skip it and send nothing.
  network.addAgent({"127.0.0.1", reply, "127.0.0.1", 161});
  SnmpRequestOptions options;
  options.transport = &network;
  // Loopback as the system lists it (no broadcast address), and once with one.
  const FixedNetworkInterfaces system({{"lo", 1, {{"127.0.0.1", "255.0.0.0", std::nullopt}}},
                                      {"lo2", 2, {{"127.0.0.1", "255.0.0.0", "127.0.0.1"}}}});
  Table table = nodeTable();
  EXPECT_TRUE(KMSNMPManagerCreateNetDevice(&table.desc, system, options).empty());
  EXPECT_FALSE(KMSNMPManagerCreateMatchedNetDeviceByNode(&table.desc, "node-l", system, options));
  EXPECT_TRUE(network.requests().empty());
}

// An interface on the scripted agent's network.
FixedNetworkInterfaces agentsNetwork() {
  return FixedNetworkInterfaces({{"eth0", 5, {{"192.0.2.1", "255.255.255.0", kBroadcast}}}});
}

TEST(SnmpManager, DiscoveryTakesAtMost256DatagramsAndSkipsHostileOnes) {
  // 400 agents of one datagram each, one in four hostile: of the first 256, 192 are answers.
  MemorySnmpNetwork network;
  std::vector<std::string> answered;
  for (int i = 0; i < 400; ++i) {
    const std::string address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    if (i < 256 && i % 8 != 3 && i % 8 != 7) answered.push_back(address);
    network.addAgent({address,
                      [i](const SeenRequest& r, std::size_t) {
                        switch (i % 8) {
                          case 3: return one(message(r.requestId + 1, {binding(kSysName, octetString("wrong id"))}));
                          case 7: return one(Octets{0x30, 0x80, 0x00, 0x00});
                          default: return one(answer(r, {octetString("flood")}));
                        }
                      },
                      kBroadcast, 161});
  }
  SnmpRequestOptions options;
  options.transport = &network;
  Table table = nodeTable();
  const Array devices = KMSNMPManagerCreateNetDevice(&table.desc, agentsNetwork(), options);
  ASSERT_EQ(devices.size(), answered.size());
  ASSERT_EQ(devices.size(), 192u);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(*at(*devices[i].dictionary(), kKMSnmpNodeKey), Value("flood"));
    EXPECT_EQ(*at(*devices[i].dictionary(), kKMSnmpIPaddressKey), Value(answered[i]));
  }
}

// However often an agent answers, on however many networks, it is one device with its first
// answer; devices come in the order of their first answers.
TEST(SnmpManager, DiscoveryListsEachSenderOnceWithItsFirstAnswer) {
  // An empty name in Speaker.names stands for a datagram with another request id, which is no
  // answer.
  constexpr char kOtherBroadcast[] = "198.51.100.255";
  struct Speaker {
    std::string address;
    std::string broadcast;
    std::vector<std::string> names;  // one answer each; "" is an answer with another request id
  };
  struct Case {
    const char* what;
    std::vector<Speaker> speakers;
    std::vector<std::pair<std::string, std::string>> devices;  // address, name
  };
  std::vector<std::string> flood;
  for (int i = 0; i < 100; ++i) flood.push_back("a" + std::to_string(i));
  const Case cases[] = {
      {"one agent that answers 100 times", {{"192.0.2.60", kBroadcast, flood}}, {{"192.0.2.60", "a0"}}},
      {"three agents, two of them repeating",
       {{"192.0.2.60", kBroadcast, {"a0", "a1"}},
        {"192.0.2.61", kBroadcast, {"b0"}},
        {"192.0.2.62", kBroadcast, {"c0", "c1", "c2"}}},
       {{"192.0.2.60", "a0"}, {"192.0.2.61", "b0"}, {"192.0.2.62", "c0"}}},
      {"one agent on two networks",
       {{"192.0.2.60", kBroadcast, {"net 1"}}, {"192.0.2.60", kOtherBroadcast, {"net 2"}}},
       {{"192.0.2.60", "net 1"}}},
      {"a datagram that is no answer does not count as the first",
       {{"192.0.2.60", kBroadcast, {"", "a1", "a2"}}}, {{"192.0.2.60", "a1"}}},
  };
  // Two interfaces with different broadcast addresses. An agent on both networks must still be
  // listed once, with the first answer it sent.
  const FixedNetworkInterfaces system({{"eth0", 5, {{"192.0.2.1", "255.255.255.0", kBroadcast}}},
                                      {"eth1", 6, {{"198.51.100.1", "255.255.255.0", kOtherBroadcast}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySnmpNetwork network;
    for (const Speaker& speaker : c.speakers) {
      network.addAgent({speaker.address,
                        [names = speaker.names](const SeenRequest& r, std::size_t) {
                          std::vector<Octets> out;
                          for (const std::string& name : names) {
                            out.push_back(name.empty() ? message(r.requestId + 1, {binding(kSysName, octetString("x"))})
                                                       : answer(r, {octetString(name)}));
                          }
                          return out;
                        },
                        speaker.broadcast, 161});
    }
    SnmpRequestOptions options;
    options.transport = &network;
    // A 50 ms deadline bounds each discovery, since discovery waits on for further answers until
    // it.
    options.deadline = SnmpClock::now() + std::chrono::milliseconds(50);
    Table table = nodeTable();
    const Array devices = KMSNMPManagerCreateNetDevice(&table.desc, system, options);
    ASSERT_EQ(devices.size(), c.devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
      EXPECT_EQ(*at(*devices[i].dictionary(), kKMSnmpIPaddressKey), Value(c.devices[i].first));
      EXPECT_EQ(*at(*devices[i].dictionary(), kKMSnmpNodeKey), Value(c.devices[i].second));
    }
  }
}

// An agent of another version has not answered the SNMPv1 request, whatever its datagram holds: get,
// set, discovery and the search by name pass it over like a stray, and wait on for the answer or
// until the deadline. Version 256 catches a comparison of the low octet alone.
TEST(SnmpManager, AnswersOfAnotherVersionArePassedOverUntilTheAnswerOrTheDeadline) {
  using namespace std::chrono_literals;
  // 3 versions × 4 operations × answered/silent gives 24 runs. Version 256 again catches a check
  // of the low octet alone.
  enum class Operation { Get, Set, Discover, FindNode };
  for (const std::int64_t version : {1, 3, 256}) {
    for (const Operation operation : {Operation::Get, Operation::Set, Operation::Discover, Operation::FindNode}) {
      for (const bool answered : {true, false}) {
        SCOPED_TRACE(std::to_string(version) + " " + std::to_string(static_cast<int>(operation)) +
                     (answered ? " answered" : " silent"));
        ScriptedSnmpAgent agent([&](const SeenRequest& r, std::size_t) {
          std::vector<Octets> out{answerOfVersion(version, r, {octetString("node-a")})};
          if (answered) out.push_back(answer(r, {octetString("node-b")}));
          return out;
        });
        SnmpRequestOptions options = agent.options;
        options.deadline = SnmpClock::now() + 50ms;
        Table table = nodeTable();
        // The name each operation ends with: the one in the answer taken, if any.
        std::optional<std::string> found;
        SnmpOutcome outcome;
        std::uint8_t failed = 0;
        // Gives the node column's string, or nullopt when there is no device or the value is not a
        // string.
        const auto nameOf = [](const std::optional<Dictionary>& device) -> std::optional<std::string> {
          if (!device) return std::nullopt;
          const Value* name = find(*device, kKMSnmpNodeKey);
          return name != nullptr && name->string() != nullptr ? std::optional(*name->string()) : std::nullopt;
        };
        switch (operation) {
          case Operation::Get:
            found = nameOf(KMSNMPManagerCreateNetDeviceUnicastOnce(&table.desc, kAgent, &failed, nullptr, nullptr,
                                                                   &outcome, options));
            break;
          case Operation::Set: {
            const Dictionary values{{kKMSnmpNodeKey, Value("node-b")}};
            found = nameOf(
                KMSNMPManagerSetAndCreateNetDeviceUnicastOnce(&table.desc, kAgent, &failed, &values, &outcome, options));
            break;
          }
          case Operation::Discover: {
            const Array devices = KMSNMPManagerCreateNetDevice(&table.desc, agentsNetwork(), options);
            ASSERT_LE(devices.size(), 1u);
            if (!devices.empty()) found = nameOf(*devices[0].dictionary());
            break;
          }
          case Operation::FindNode:
            // Asked for the name only the other version's datagram holds, then for the answer's.
            EXPECT_FALSE(KMSNMPManagerCreateMatchedNetDeviceByNode(&table.desc, "node-a", agentsNetwork(), options));
            options.deadline = SnmpClock::now() + 50ms;
            found = nameOf(KMSNMPManagerCreateMatchedNetDeviceByNode(&table.desc, "node-b", agentsNetwork(), options));
            break;
        }
        if (answered) {
          EXPECT_EQ(found.value_or("(none)"), "node-b");
          EXPECT_EQ(failed, 0);
        } else {
          EXPECT_FALSE(found) << *found;
          if (operation == Operation::Get || operation == Operation::Set) {
            EXPECT_EQ(outcome.failure, SnmpFailure::NoAnswer) << "passed over, not taken for a malformed answer";
          }
        }
        const auto waits = agent.network.waits();
        ASSERT_FALSE(waits.empty());
        // Discovery always waits to the deadline for more answers. A unicast operation stops at
        // the answer it takes, so only its silent runs end TimedOut.
        if (!answered || operation == Operation::Discover) {
          EXPECT_EQ(waits.back().ending, SnmpReceiveStatus::TimedOut) << "the wait goes on to the deadline";
        }
      }
    }
  }
}

// The link without carrier is skipped. Each of the two addresses on multi0 sends the same single
// request, and the agent answers both but is listed as one device.
TEST(SnmpManager, DiscoveryAsksEveryAddressWithCarrierWithOneRequest) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("node-m")})); });
  // Two addresses on one link, and a link without carrier, all on the agent's network.
  Ipv4Interface down{"down0", 6, {{"192.0.2.4", "255.255.255.0", kBroadcast}}};
  down.carrier = false;
  const FixedNetworkInterfaces system(
      {{"multi0", 5, {{"192.0.2.2", "255.255.255.0", kBroadcast}, {"192.0.2.3", "255.255.255.0", kBroadcast}}}, down});
  Table table = nodeTable();
  const Array devices = KMSNMPManagerCreateNetDevice(&table.desc, system, agent.options);
  EXPECT_EQ(devices.size(), 1u) << "one agent, though it answered twice";
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u) << "each address of the link with carrier";
  EXPECT_EQ(seen[0].requestId, seen[1].requestId) << "one request sent to every address";
}

// An agent that takes every request and never answers: the discovery waits its whole wait unless
// cancelled.
TEST(SnmpManager, ACancelEndsTheDiscoveryAtOnce) {
  using namespace std::chrono_literals;
  ScriptedSnmpAgent agent([](const SeenRequest&, std::size_t) { return std::vector<Octets>{}; });
  Table table = nodeTable();
  // Saves the current wait and raises it to 30 s, so nothing but the cancel can end the discovery
  // soon. The saved wait is restored at the end.
  const auto wait = SnmpWait();
  SnmpSetWait(30s);

  {  // cancelled from another thread while the discovery waits for answers
    StopToken cancel;
    SnmpRequestOptions options = agent.options;
    options.cancel = &cancel;
    // The cancel comes 100 ms after the thread starts, while the discovery is in its single wait,
    // and that wait ends as Cancelled.
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cancel.cancel();
    });
    const Array devices = KMSNMPManagerCreateNetDevice(&table.desc, agentsNetwork(), options);
    canceller.join();
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(agent.requests().size(), 1u) << "the request went out before the cancel";
    const auto waits = agent.network.waits();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].ending, SnmpReceiveStatus::Cancelled);
  }
  {  // cancelled before it starts: no request goes out, and nothing is waited for
    StopToken cancel;
    // Cancelled before the call: the request and wait counts stay at the one from the first block,
    // so nothing is sent and nothing is waited for.
    cancel.cancel();
    SnmpRequestOptions options = agent.options;
    options.cancel = &cancel;
    EXPECT_TRUE(KMSNMPManagerCreateNetDevice(&table.desc, agentsNetwork(), options).empty());
    EXPECT_EQ(agent.requests().size(), 1u) << "a request sent after the cancel";
    EXPECT_EQ(agent.network.waits().size(), 1u);
  }
  SnmpSetWait(wait);
}

// The deadline and cancel a caller gives reach every wait of a unicast get, and end its attempts.
TEST(SnmpManager, AUnicastGetWaitsUntilTheCallersDeadlineAndNotAfterACancel) {
  using namespace std::chrono_literals;
  ScriptedSnmpAgent agent([](const SeenRequest&, std::size_t) { return std::vector<Octets>{}; });
  Table table = nodeTable();
  SnmpRequestOptions options = agent.options;
  options.deadline = SnmpClock::now() + 50ms;
  std::uint8_t failed = 0;
  SnmpOutcome outcome;
  // With a silent agent, the only wait ends at exactly the caller's deadline. No second attempt
  // starts after the deadline, and failed is set.
  EXPECT_FALSE(KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgent, &failed, nullptr, nullptr, &outcome, options));
  EXPECT_EQ(outcome.failure, SnmpFailure::NoAnswer);
  EXPECT_EQ(failed, 1);
  auto waits = agent.network.waits();
  ASSERT_EQ(waits.size(), 1u) << "no attempt after the deadline";
  EXPECT_EQ(waits[0].deadline, *options.deadline);
  EXPECT_EQ(waits[0].ending, SnmpReceiveStatus::TimedOut);

  StopToken cancel;
  // Already cancelled, with a deadline an hour away: the call returns NoAnswer at once, and the
  // agent sees no new request.
  cancel.cancel();
  options.cancel = &cancel;
  options.deadline = SnmpClock::now() + 1h;
  EXPECT_FALSE(KMSNMPManagerCreateNetDeviceUnicast(&table.desc, kAgent, &failed, nullptr, nullptr, &outcome, options));
  EXPECT_EQ(outcome.failure, SnmpFailure::NoAnswer);
  EXPECT_EQ(agent.requests().size(), 1u) << "nothing is sent once cancelled";
}

TEST(SnmpManager, MatchedSearchLeavesTheCallersRecordReusable) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return one(answer(r, {octetString("node-a")})); });
  Table table = nodeTable();
  SnmpPdu pdu{};
  // The search fills the caller's pdu. Afterwards, binding 0 points at the table's own OID
  // storage, and it holds no octets or OID value from the answers.
  ASSERT_TRUE(createMatchedNetDeviceWithSNMPByNode(&pdu, &table.desc, kBroadcast, "node-a", agent.options));
  EXPECT_EQ(pdu.varBinds[0].oid, &table.oids[0].oid);
  EXPECT_EQ(pdu.varBinds[0].octets, nullptr);
  EXPECT_EQ(pdu.varBinds[0].oidValue, nullptr);
  // Sent again as it stands, with nothing of the search's answers left in it.
  std::array<std::uint8_t, 8> buffer{};
  SnmpOctets octets{0, 7, buffer.data()};
  SnmpItem item{kBerTagOctetString, 0, &octets};
  // The same record is sent again as a plain get, with a fresh one-item span, and it must still
  // carry the configured community and only sysName.
  EXPECT_EQ(gmain(pdu, std::span(&item, 1), kAgent, nullptr, agent.options), kSnmpStatusOk);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].community, settingString(kSnmpCommunitySettingKey));
  EXPECT_EQ(seen[1].names, std::vector<std::string>{kSysName});
}

}  // namespace
}  // namespace km
