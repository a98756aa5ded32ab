// The request engine against the snmp-net fixture's agents over UDP; runs inside the namespace
// kmtest-snmp.
#include <gtest/gtest.h>

#include <string>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "SnmpTestRequests.h"
#include "SnmpTestPeers.h"

namespace km {
namespace {

using namespace km::test;

// Each decoded value must equal what the fixture's snmpget prints for agent A. Reading the first
// buffer at index length checks that the engine writes a zero octet right after a decoded string.
// The INTEGER item is compared through its intValue turned to text.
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
  // The new sysContact is checked on both sides: the fixture's snmpget must read it from agent B,
  // and the item must hold the value the agent echoed back.
  ASSERT_EQ(exchange.set(kAgentB, {}, {"set by the engine"}), kSnmpStatusOk);
  EXPECT_EQ(snmpget(kAgentB, kSysContact), "set by the engine");
  EXPECT_EQ(exchange.string(0), "set by the engine") << "the answer is copied back";
  // Writes an empty contact back, so agent B does not keep the test's text.
  EXPECT_EQ(exchange.set(kAgentB, {}, {""}), kSnmpStatusOk);
}

TEST(SnmpEngine, ErrorStatusIsReturnedAndItemsKeepTheirContents) {
  Exchange exchange({kSysName, kMissing}, {kBerTagOctetString, kBerTagOctetString});
  // The agent answers noSuchName (2) for kMissing. The engine returns that status as it stands,
  // and the items are not touched: the length stays 0 and the buffer keeps the 0xEE it held before
  // the call.
  EXPECT_EQ(exchange.get(kAgentA), 2) << "noSuchName";
  EXPECT_EQ(exchange.octets[0].length, 0);
  EXPECT_EQ(exchange.buffers[0][0], 0xEE);
}

TEST(SnmpEngine, NoAnswerIsStatus5) {
  Exchange exchange({kSysName}, {kBerTagOctetString});
  // No agent answers at kNobody, and silence is reported with the same status as a malformed
  // answer.
  EXPECT_EQ(exchange.get(kNobody), kSnmpStatusMalformed);
}

}  // namespace
}  // namespace km
