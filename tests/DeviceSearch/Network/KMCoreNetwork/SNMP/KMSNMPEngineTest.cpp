// The request engine against the snmp-net fixture's agents and a scripted agent; runs inside the
// namespace kmtest-snmp. The first test must stay first: it sees the counter as the process starts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "SnmpTestPeers.h"
#include "platform/Settings.h"

namespace km {
namespace {

using namespace km::test;

// A get or set of some variables through gmain / smain, with one item per variable; string items
// have room for `capacity` octets and the terminating zero.
struct Exchange {
  Names names;
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<SnmpOctets> octets;
  std::vector<SnmpItem> items;
  SnmpPdu pdu{};

  Exchange(const std::vector<std::string_view>& oids, const std::vector<std::int64_t>& types,
           std::uint16_t capacity = 1500)
      : names(oids), buffers(oids.size(), std::vector<std::uint8_t>(capacity + 1u, 0xEE)) {
    for (auto& buffer : buffers) octets.push_back(SnmpOctets{0, capacity, buffer.data()});
    for (std::size_t i = 0; i < oids.size(); ++i) items.push_back(SnmpItem{types[i], -1, &octets[i]});
  }

  void prepare(std::int64_t pduType) {
    ASSERT_EQ(snmp_init(pdu, items.size()), kSnmpStatusOk);
    for (std::size_t i = 0; i < items.size(); ++i) pdu.varBinds[i].oid = &names.records[i];
    pdu.pduType = pduType;
  }
  int get(const char* node, std::int64_t pduType = kSnmpPduGetRequest) {
    prepare(pduType);
    return gmain(pdu, items, node);
  }
  // Strings to send go in the items; integers in the bindings.
  int set(const char* node, const std::vector<std::string>& strings, std::int64_t integer = 0) {
    prepare(kSnmpPduSetRequest);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i < strings.size()) {
        std::copy(strings[i].begin(), strings[i].end(), buffers[i].begin());
        octets[i].length = static_cast<std::uint16_t>(strings[i].size());
      }
      pdu.varBinds[i].intValue = integer;
    }
    return smain(pdu, items, node);
  }
  std::string string(std::size_t i) const {
    return std::string(reinterpret_cast<const char*>(buffers[i].data()), octets[i].length);
  }
};

std::vector<Octets> answerWith(const SeenRequest& request, const std::vector<Octets>& values) {
  return {answer(request, values)};
}

TEST(SnmpEngine, FirstRequestsUseIds200And201AndTheCommunitySetting) {
  EXPECT_EQ(GetUReqid(), 200u);
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {octetString("x")}); });
  ASSERT_TRUE(agent.listening());
  Exchange exchange({kSysName}, {kBerTagOctetString});
  EXPECT_EQ(exchange.get(kFakeAgent), kSnmpStatusOk);
  EXPECT_EQ(exchange.get(kFakeAgent), kSnmpStatusOk);
  EXPECT_EQ(GetUReqid(), 202u);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].requestId, 200);
  EXPECT_EQ(seen[1].requestId, 201);
  EXPECT_EQ(seen[0].community, settingString(kSnmpCommunitySettingKey).value_or("(unset)"));
}

TEST(SnmpEngine, ReadsWhatSnmpgetReads) {
  Exchange exchange({kSysName, kSysLocation, kIfNumber}, {kBerTagOctetString, kBerTagOctetString, kBerTagInteger});
  ASSERT_EQ(exchange.get(kAgentA), kSnmpStatusOk);
  EXPECT_EQ(exchange.string(0), snmpget(kAgentA, kSysName));
  EXPECT_EQ(exchange.string(1), snmpget(kAgentA, kSysLocation));
  EXPECT_EQ(exchange.buffers[0][exchange.octets[0].length], 0) << "a zero octet follows a string";
  EXPECT_EQ(std::to_string(exchange.items[2].intValue), snmpget(kAgentA, kIfNumber));
}

TEST(SnmpEngine, SetWritesTheAgentsVariable) {
  Exchange exchange({kSysContact}, {kBerTagOctetString});
  ASSERT_EQ(exchange.set(kAgentB, {"set by the engine"}), kSnmpStatusOk);
  EXPECT_EQ(snmpget(kAgentB, kSysContact), "set by the engine");
  EXPECT_EQ(exchange.string(0), "set by the engine") << "the answer is copied back";
  EXPECT_EQ(exchange.set(kAgentB, {""}), kSnmpStatusOk);
}

TEST(SnmpEngine, ErrorStatusIsReturnedAndItemsKeepTheirContents) {
  Exchange exchange({kSysName, kMissing}, {kBerTagOctetString, kBerTagOctetString});
  EXPECT_EQ(exchange.get(kAgentA), 2) << "noSuchName";
  EXPECT_EQ(exchange.octets[0].length, 0);
  EXPECT_EQ(exchange.buffers[0][0], 0xEE);
}

struct AnswerCase {
  const char* what;
  std::int64_t itemType;
  std::uint16_t capacity;
  std::function<Octets(const SeenRequest&)> reply;
  int status;
  std::string value;  // of a string item, on success
};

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
    FakeSnmpAgent agent([&](const SeenRequest& r, std::size_t) { return std::vector<Octets>{c.reply(r)}; });
    ASSERT_TRUE(agent.listening());
    Exchange exchange({kSysName}, {c.itemType}, c.capacity);
    EXPECT_EQ(exchange.get(kFakeAgent), c.status);
    if (c.status == kSnmpStatusOk) {
      EXPECT_EQ(exchange.string(0), c.value);
      EXPECT_EQ(exchange.buffers[0][c.value.size()], 0);
    }
  }
}

TEST(SnmpEngine, SendsTheRequestKindItIsAskedFor) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {integer(1)}); });
  ASSERT_TRUE(agent.listening());
  Exchange exchange({kIfNumber}, {kBerTagInteger});
  exchange.get(kFakeAgent, kSnmpPduGetNextRequest);
  exchange.get(kFakeAgent, kSnmpPduGetResponse);
  exchange.set(kFakeAgent, {});
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].pduTag, 0xA1);
  EXPECT_EQ(seen[1].pduTag, 0xA0) << "anything but GetNext is sent as a GetRequest";
  EXPECT_EQ(seen[2].pduTag, 0xA3);
}

TEST(SnmpEngine, SetSendsEachValueUnchangedInItsOwnBinding) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) {
    return answerWith(r, {octetString(r.strings[0]), octetString(r.strings[1]), integer(r.integers[2])});
  });
  ASSERT_TRUE(agent.listening());
  Exchange exchange({kSysContact, kSysLocation, kIfNumber}, {kBerTagOctetString, kBerTagOctetString, kBerTagInteger});
  ASSERT_EQ(exchange.set(kFakeAgent, {"abc", "de"}, 7), kSnmpStatusOk);
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].strings, (std::vector<std::string>{"abc", "de", ""}));
  EXPECT_EQ(seen[0].types, (std::vector<std::int64_t>{0x04, 0x04, 0x02}));
  EXPECT_EQ(seen[0].integers[2], 7);
  EXPECT_EQ(exchange.string(1), "de") << "answers are decoded inside the value area, each in its item";
}

// The record keeps the caller's community and names, not pointers into the exchange's buffers.
TEST(SnmpEngine, OneRecordServesSeveralRequests) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {octetString("x")}); });
  ASSERT_TRUE(agent.listening());
  Exchange exchange({kSysName}, {kBerTagOctetString});
  exchange.prepare(kSnmpPduGetRequest);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gmain(exchange.pdu, exchange.items, kFakeAgent), kSnmpStatusOk);
  EXPECT_EQ(exchange.set(kFakeAgent, {"y"}), kSnmpStatusOk);
  EXPECT_EQ(smain(exchange.pdu, exchange.items, kFakeAgent), kSnmpStatusOk);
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
  const std::function<Octets(const SeenRequest&)> strays[] = {
      [](const SeenRequest& r) { return message(r.requestId - 1, {binding(kSysName, octetString("stale"))}); },
      [](const SeenRequest&) { return Octets{}; },
      [](const SeenRequest&) { return Octets{0x30, 0x03, 0x02, 0x01}; },
      [](const SeenRequest& r) { return message(r.requestId, {binding(kSysName, octetString("q"))}, 0, 0, 0xA0); },
  };
  for (std::size_t i = 0; i < std::size(strays); ++i) {
    SCOPED_TRACE(i);
    FakeSnmpAgent agent([&](const SeenRequest& r, std::size_t) {
      return std::vector<Octets>{strays[i](r), answer(r, {octetString("fresh")})};
    });
    ASSERT_TRUE(agent.listening());
    Exchange exchange({kSysName}, {kBerTagOctetString});
    SnmpOutcome outcome;
    exchange.prepare(kSnmpPduGetRequest);
    EXPECT_EQ(gmain(exchange.pdu, exchange.items, kFakeAgent, &outcome), kSnmpStatusOk);
    EXPECT_EQ(outcome.failure, SnmpFailure::None);
    EXPECT_EQ(exchange.string(0), "fresh");
  }
}

TEST(SnmpEngine, OutcomesTellFailuresApart) {
  SnmpSetWait(std::chrono::milliseconds(300));
  struct Case {
    const char* what;
    std::function<Octets(const SeenRequest&)> reply;
    int status;
    SnmpFailure failure;
  };
  const Case cases[] = {
      {"silence", nullptr, kSnmpStatusMalformed, SnmpFailure::NoAnswer},
      {"garbage", [](const SeenRequest&) { return Octets{0x30, 0x80}; }, kSnmpStatusMalformed, SnmpFailure::Malformed},
      {"genErr", [](const SeenRequest& r) { return answer(r, {}, 5, 1); }, 5, SnmpFailure::ErrorStatus},
      {"INTEGER for a string", [](const SeenRequest& r) { return answer(r, {integer(3)}); }, kSnmpStatusMalformed,
       SnmpFailure::TypeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSnmpAgent agent([&](const SeenRequest& r, std::size_t) {
      return c.reply ? std::vector<Octets>{c.reply(r)} : std::vector<Octets>{};
    });
    ASSERT_TRUE(agent.listening());
    Exchange exchange({kSysName}, {kBerTagOctetString});
    SnmpOutcome outcome;
    exchange.prepare(kSnmpPduGetRequest);
    EXPECT_EQ(gmain(exchange.pdu, exchange.items, kFakeAgent, &outcome), c.status);
    EXPECT_EQ(outcome.failure, c.failure);
    if (c.failure == SnmpFailure::ErrorStatus) EXPECT_EQ(outcome.errorIndex, 1u);
    if (c.failure == SnmpFailure::TypeMismatch) EXPECT_TRUE(outcome.refused.test(0));
  }
  SnmpSetWait(std::chrono::milliseconds(2000));
}

TEST(SnmpEngine, NamesThatAreNotNumericAddressesFailWithoutTraffic) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {}); });
  ASSERT_TRUE(agent.listening());
  Exchange exchange({kSysName}, {kBerTagOctetString});
  EXPECT_EQ(exchange.get("localhost"), kSnmpStatusFailed);
  EXPECT_EQ(exchange.get(nullptr), kSnmpStatusFailed);
  EXPECT_TRUE(agent.requests().empty());
}

TEST(SnmpEngine, NoAnswerIsStatus5) {
  Exchange exchange({kSysName}, {kBerTagOctetString});
  EXPECT_EQ(exchange.get(kNobody), kSnmpStatusMalformed);
}

TEST(SnmpEngine, UsesItsOwnCopyOfTheCommunityLastSet) {
  FakeSnmpAgent agent([](const SeenRequest& r, std::size_t) { return answerWith(r, {integer(1)}); });
  ASSERT_TRUE(agent.listening());
  {
    std::string community = "juniper";
    setSnmpRWCommunityString(community.c_str());
    community.assign("overwritten");
  }
  setSnmpRWCommunityString(nullptr);
  Exchange exchange({kIfNumber}, {kBerTagInteger});
  exchange.get(kFakeAgent);
  setSnmpRWCommunityString(settingString(kSnmpCommunitySettingKey).value_or("").c_str());
  const auto seen = agent.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].community, "juniper");
}

}  // namespace
}  // namespace km
