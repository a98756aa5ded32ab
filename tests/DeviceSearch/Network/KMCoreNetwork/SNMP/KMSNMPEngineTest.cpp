// The request engine against scripted agents on the in-memory network. The first test must stay
// first: it sees the counter as the process starts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "MemorySnmpAgent.h"
#include "SnmpTestRequests.h"
#include "platform/Settings.h"

namespace km {
namespace {

using namespace km::test;

// The scripted agent's fixed address, used as the target of every request in this file.
constexpr const char* kAgent = ScriptedSnmpAgent::kAddress;

// The scripted agent returns a list of datagrams for each request. This wraps the single answer
// built for the seen request, so the agent sends exactly one reply.
std::vector<Octets> answerWith(const SeenRequest& request, const std::vector<Octets>& values) {
  return {answer(request, values)};
}

// Only works as the first test in the process. The request-id counter starts at 200 and each
// request takes the next id, so two gets move it from 200 to 202. The community sent must equal
// the configured setting; if the setting is absent, the comparison is made against "(unset)".
TEST(SnmpEngine, FirstRequestsUseIds200And201AndTheCommunitySetting) {
  EXPECT_EQ(GetUReqid(), 200u);
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {octetString("x")}); });
  Exchange exchange({kSysName}, {kBerTagOctetString});
  EXPECT_EQ(exchange.get(kAgent, agent.options), kSnmpStatusOk);
  EXPECT_EQ(exchange.get(kAgent, agent.options), kSnmpStatusOk);
  EXPECT_EQ(GetUReqid(), 202u);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].requestId, 200);
  EXPECT_EQ(seen[1].requestId, 201);
  EXPECT_EQ(seen[0].community, settingString(kSnmpCommunitySettingKey).value_or("(unset)"));
}

// One row of the answer-judging table. itemType is the BER tag the item expects. capacity is the
// number of octets the item may hold. reply builds the agent's datagram from the request it saw.
// status is what get must return.
struct AnswerCase {
  const char* what;
  std::int64_t itemType;
  std::uint16_t capacity;
  std::function<Octets(const SeenRequest&)> reply;
  int status;
  std::string value;  // of a string item, on success
};

// Capacity 4 accepts "abcd" but refuses "abcde", so a string exactly as long as the capacity fits
// and one octet more does not. A wrong type, a binding for another variable, an empty binding
// list, a GetRequest tag (0xA0) in place of a response, and broken BER are all reported as
// kSnmpStatusMalformed.
TEST(SnmpEngine, JudgesAnswersAgainstTheItems) {
  const AnswerCase cases[] = {
      {"string of exactly the capacity", kBerTagOctetString, 4,
       [](const SeenRequest& r) { return answer(r, {octetString("abcd")}); }, kSnmpStatusOk, "abcd"},
      {"string one octet longer", kBerTagOctetString, 4,
       [](const SeenRequest& r) { return answer(r, {octetString("abcde")}); }, kSnmpStatusMalformed, ""},
      {"INTEGER where a string is expected", kBerTagOctetString, 8,
       [](const SeenRequest& r) { return answer(r, {integer(7)}); }, kSnmpStatusMalformed, ""},
      {"another variable's name", kBerTagOctetString, 8,
       [](const SeenRequest& r) { return message(r.requestId, {binding(kSysLocation, octetString("x"))}); },
       kSnmpStatusMalformed, ""},
      {"no bindings", kBerTagOctetString, 8, [](const SeenRequest& r) { return message(r.requestId, {}); },
       kSnmpStatusMalformed, ""},
      {"a request instead of a response", kBerTagOctetString, 8,
       [](const SeenRequest& r) { return message(r.requestId, {binding(kSysName, octetString("x"))}, 0, 0, 0xA0); },
       kSnmpStatusMalformed, ""},
      {"not BER at all", kBerTagOctetString, 8, [](const SeenRequest&) { return Octets{0x30, 0x83, 1, 2, 3}; },
       kSnmpStatusMalformed, ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The agent lambda captures the loop's case by reference. This holds only because the agent is
    // destroyed at the end of the same iteration.
    ScriptedSnmpAgent agent([&](const SeenRequest& r, std::size_t) { return std::vector<Octets>{c.reply(r)}; });
    Exchange exchange({kSysName}, {c.itemType}, c.capacity);
    EXPECT_EQ(exchange.get(kAgent, agent.options), c.status);
    if (c.status == kSnmpStatusOk) {
      EXPECT_EQ(exchange.string(0), c.value);
      // Even when the string fills the whole capacity, a zero octet still follows it, at index
      // value.size().
      EXPECT_EQ(exchange.buffers[0][c.value.size()], 0);
    }
  }
}

// The statuses are ignored here; only the PDU tag of each request matters. GetNext sends 0xA1,
// kSnmpPduGetResponse still sends a GetRequest (0xA0), and set sends a SetRequest (0xA3).
TEST(SnmpEngine, SendsTheRequestKindItIsAskedFor) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {integer(1)}); });
  Exchange exchange({kIfNumber}, {kBerTagInteger});
  exchange.get(kAgent, agent.options, kSnmpPduGetNextRequest);
  exchange.get(kAgent, agent.options, kSnmpPduGetResponse);
  exchange.set(kAgent, agent.options, {});
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].pduTag, 0xA1);
  EXPECT_EQ(seen[1].pduTag, 0xA0) << "anything but GetNext is sent as a GetRequest";
  EXPECT_EQ(seen[2].pduTag, 0xA3);
}

// The agent echoes each value back in the type it received, so the answer's decoding can be
// checked against what was sent.
TEST(SnmpEngine, SetSendsEachValueUnchangedInItsOwnBinding) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) {
    return answerWith(r, {octetString(r.strings[0]), octetString(r.strings[1]), integer(r.integers[2])});
  });
  Exchange exchange({kSysContact, kSysLocation, kIfNumber}, {kBerTagOctetString, kBerTagOctetString, kBerTagInteger});
  // Only two strings and one integer are given for three items. Each item still gets its own
  // binding with its own tag: the third string binding is empty, and the 7 goes to the INTEGER
  // item.
  ASSERT_EQ(exchange.set(kAgent, agent.options, {"abc", "de"}, 7), kSnmpStatusOk);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].strings, (std::vector<std::string>{"abc", "de", ""}));
  EXPECT_EQ(seen[0].types, (std::vector<std::int64_t>{0x04, 0x04, 0x02}));
  EXPECT_EQ(seen[0].integers[2], 7);
  EXPECT_EQ(exchange.string(1), "de") << "answers are decoded inside the value area, each in its item";
}

// The record keeps the caller's community and names, not pointers into the exchange's buffers.
TEST(SnmpEngine, OneRecordServesSeveralRequests) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {octetString("x")}); });
  Exchange exchange({kSysName}, {kBerTagOctetString});
  // prepare fills exchange.pdu once. The three gmain calls then resend that same record, so each
  // must still carry the caller's community and name and nothing from the previous answer.
  exchange.prepare(kSnmpPduGetRequest);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gmain(exchange.pdu, exchange.items, kAgent, nullptr, agent.options), kSnmpStatusOk);
  }
  EXPECT_EQ(exchange.set(kAgent, agent.options, {"y"}), kSnmpStatusOk);
  // smain resends the record that exchange.set last prepared. That makes five requests in all, and
  // the fourth is the set that carries "y".
  EXPECT_EQ(smain(exchange.pdu, exchange.items, kAgent, nullptr, agent.options), kSnmpStatusOk);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 5u);
  for (const SeenRequest& request : seen) {
    EXPECT_EQ(request.community, settingString(kSnmpCommunitySettingKey));
    EXPECT_EQ(request.names, std::vector<std::string>{kSysName});
  }
  EXPECT_EQ(seen[3].strings[0], "y");
}

// Datagrams from the agent's address that are not the answer: each comes first, the answer after.
TEST(SnmpEngine, StraysBeforeTheAnswerArePassedOver) {
  // The strays are: an answer to the previous request id, an empty datagram, truncated BER, a
  // GetRequest tag, and an answer of version 1 (SNMPv2c). Each one arrives before the real answer,
  // and the engine must skip it and decode "fresh" with no failure recorded.
  const std::function<Octets(const SeenRequest&)> strays[] = {
      [](const SeenRequest& r) { return message(r.requestId - 1, {binding(kSysName, octetString("stale"))}); },
      [](const SeenRequest&) { return Octets{}; },
      [](const SeenRequest&) { return Octets{0x30, 0x03, 0x02, 0x01}; },
      [](const SeenRequest& r) { return message(r.requestId, {binding(kSysName, octetString("q"))}, 0, 0, 0xA0); },
      [](const SeenRequest& r) { return answerOfVersion(1, r, {octetString("v2c")}); },
  };
  for (std::size_t i = 0; i < std::size(strays); ++i) {
    SCOPED_TRACE(i);
    // Captures strays and i by reference. The agent does not outlive the iteration.
    ScriptedSnmpAgent agent([&](const SeenRequest& r, std::size_t) {
      return std::vector<Octets>{strays[i](r), answer(r, {octetString("fresh")})};
    });
    Exchange exchange({kSysName}, {kBerTagOctetString});
    SnmpOutcome outcome;
    exchange.prepare(kSnmpPduGetRequest);
    EXPECT_EQ(gmain(exchange.pdu, exchange.items, kAgent, &outcome, agent.options), kSnmpStatusOk);
    EXPECT_EQ(outcome.failure, SnmpFailure::None);
    EXPECT_EQ(exchange.string(0), "fresh");
  }
}

TEST(SnmpEngine, OutcomesTellFailuresApart) {
  // Shortens the wait to 300 ms so the silent case ends quickly. The wait is set back to 2000 ms
  // after the loop.
  SnmpSetWait(std::chrono::milliseconds(300));
  struct Case {
    const char* what;
    std::function<Octets(const SeenRequest&)> reply;
    int status;
    SnmpFailure failure;
  };
  // Silence and a lone SNMPv2c answer both end as NoAnswer, because the v2c datagram is passed
  // over. Garbage and a five-octet IpAddress end as Malformed: since that value is no IPv4
  // address, the whole datagram is refused rather than counted as a type mismatch. genErr returns
  // the agent's status 5 as ErrorStatus. An INTEGER sent for a string item is a TypeMismatch.
  const Case cases[] = {
      {"silence", nullptr, kSnmpStatusMalformed, SnmpFailure::NoAnswer},
      {"garbage", [](const SeenRequest&) { return Octets{0x30, 0x80}; }, kSnmpStatusMalformed, SnmpFailure::Malformed},
      {"genErr", [](const SeenRequest& r) { return answer(r, {}, 5, 1); }, 5, SnmpFailure::ErrorStatus},
      {"INTEGER for a string", [](const SeenRequest& r) { return answer(r, {integer(3)}); }, kSnmpStatusMalformed,
       SnmpFailure::TypeMismatch},
      // Not the string type asked for, but no IPv4 address either: the datagram is refused whole.
      {"IpAddress of five octets", [](const SeenRequest& r) { return answer(r, {tlv(0x40, {10, 0, 0, 1, 0})}); },
       kSnmpStatusMalformed, SnmpFailure::Malformed},
      {"only an SNMPv2c answer", [](const SeenRequest& r) { return answerOfVersion(1, r, {octetString("x")}); },
       kSnmpStatusMalformed, SnmpFailure::NoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSnmpAgent agent([&](const SeenRequest& r, std::size_t) {
      // A null reply makes the agent send nothing at all, which leaves the engine waiting for the
      // whole wait.
      return c.reply ? std::vector<Octets>{c.reply(r)} : std::vector<Octets>{};
    });
    Exchange exchange({kSysName}, {kBerTagOctetString});
    SnmpOutcome outcome;
    exchange.prepare(kSnmpPduGetRequest);
    EXPECT_EQ(gmain(exchange.pdu, exchange.items, kAgent, &outcome, agent.options), c.status);
    EXPECT_EQ(outcome.failure, c.failure);
    // errorIndex is the index the agent sent (1). refused bit 0 marks the only item, the one whose
    // type did not match.
    if (c.failure == SnmpFailure::ErrorStatus) EXPECT_EQ(outcome.errorIndex, 1u);
    if (c.failure == SnmpFailure::TypeMismatch) EXPECT_TRUE(outcome.refused.test(0));
  }
  SnmpSetWait(std::chrono::milliseconds(2000));
}

// An agent of another version has not answered the SNMPv1 request, whatever its datagram holds:
// get and set pass it over like a stray and wait on, for the answer or until the deadline. Version
// 256 catches a comparison of the low octet alone.
TEST(SnmpEngine, AnswersOfAnotherVersionArePassedOverUntilTheAnswerOrTheDeadline) {
  using namespace std::chrono_literals;
  // 3 versions × get/set × answered/silent gives 12 runs. Version 256 has a low octet of 0, the
  // SNMPv1 value, so it catches a check that looks only at that octet.
  for (const std::int64_t version : {1, 3, 256}) {
    for (const bool set : {false, true}) {
      for (const bool answered : {true, false}) {
        SCOPED_TRACE(std::to_string(version) + (set ? " set" : " get") + (answered ? " answered" : " silent"));
        ScriptedSnmpAgent agent([&](const SeenRequest& r, std::size_t) {
          std::vector<Octets> out{answerOfVersion(version, r, {octetString("other")})};
          if (answered) out.push_back(answer(r, {octetString("v1")}));
          return out;
        });
        Exchange exchange({kSysContact}, {kBerTagOctetString});
        SnmpRequestOptions options = agent.options;
        // A 50 ms deadline keeps the silent runs short, since the engine waits on until the
        // deadline.
        options.deadline = SnmpClock::now() + 50ms;
        SnmpOutcome outcome;
        const int status = set ? exchange.set(kAgent, options, {"v1"}, 0, &outcome)
                               : exchange.get(kAgent, options, kSnmpPduGetRequest, &outcome);
        // Two waits are recorded in every run. The first ends with the other version's datagram.
        // The second either receives the v1 answer or times out at the deadline.
        const auto waits = agent.network.waits();
        if (answered) {
          EXPECT_EQ(status, kSnmpStatusOk);
          EXPECT_EQ(outcome.failure, SnmpFailure::None);
          EXPECT_EQ(exchange.string(0), "v1");
          EXPECT_EQ(waits.size(), 2u);
        } else {
          EXPECT_EQ(status, kSnmpStatusMalformed);
          EXPECT_EQ(outcome.failure, SnmpFailure::NoAnswer) << "passed over, not taken for a malformed answer";
          // The other version's value must never be decoded into the item.
          EXPECT_NE(exchange.string(0), "other");
          ASSERT_EQ(waits.size(), 2u);
          EXPECT_EQ(waits[1].ending, SnmpReceiveStatus::TimedOut) << "the wait goes on to the deadline";
        }
      }
    }
  }
}

// "localhost" is not a numeric address, and a null address is refused the same way. Both return
// kSnmpStatusFailed before anything is sent.
TEST(SnmpEngine, NamesThatAreNotNumericAddressesFailWithoutTraffic) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {}); });
  Exchange exchange({kSysName}, {kBerTagOctetString});
  EXPECT_EQ(exchange.get("localhost", agent.options), kSnmpStatusFailed);
  EXPECT_EQ(exchange.get(nullptr, agent.options), kSnmpStatusFailed);
  EXPECT_TRUE(agent.requests().empty());
}

TEST(SnmpEngine, UsesItsOwnCopyOfTheCommunityLastSet) {
  ScriptedSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {integer(1)}); });
  {
    std::string community = "juniper";
    // The engine keeps its own copy of the community. The caller's string is overwritten and
    // destroyed before the get, yet "juniper" is what goes out.
    setSnmpRWCommunityString(community.c_str());
    community.assign("overwritten");
  }
  // A null community does not clear or replace the one last set.
  setSnmpRWCommunityString(nullptr);
  Exchange exchange({kIfNumber}, {kBerTagInteger});
  exchange.get(kAgent, agent.options);
  // Puts the configured community back, so the tests that follow send the setting's value.
  setSnmpRWCommunityString(settingString(kSnmpCommunitySettingKey).value_or("").c_str());
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].community, "juniper");
}

}  // namespace
}  // namespace km
