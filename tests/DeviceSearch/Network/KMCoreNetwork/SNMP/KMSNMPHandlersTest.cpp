/*
 * Calls each table handler directly, with a binding built by hand and an empty Dictionary, and
 * checks both the status it returns and the value it stores under the column's key. In these cases
 * a handler returns 0 when it stores a value, and 1 when it refuses the binding's type or gets a
 * null argument, in which case it stores nothing. The string handler stores text decoded as UTF-8,
 * the hex handler writes colon-separated lowercase pairs, the number handler reads INTEGER as
 * signed and the unsigned types as 64-bit numbers, and the bytes handler copies octets or the
 * integer's eight bytes, low byte first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"

namespace km {
namespace {

// A decoded binding of the given type, its string value in octets.
struct Binding {
  // data owns the octets. octets points into data, and bind.octets points at this object's own
  // octets member, so a Binding is used only where it was built.
  std::vector<std::uint8_t> data;
  SnmpOctets octets{};
  SnmpVarBind bind{};

  Binding(std::int64_t type, std::vector<std::uint8_t> value, std::int64_t integer = 0) : data(std::move(value)) {
    // Both size fields of SnmpOctets are set to the data's length.
    octets = SnmpOctets{static_cast<std::uint16_t>(data.size()), static_cast<std::uint16_t>(data.size()), data.data()};
    bind.type = type;
    bind.intValue = integer;
    bind.octets = &octets;
  }
};

// Copies the text's characters as octets, with no terminating zero.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

struct HandlerCase {
  const char* what;
  KmTableHandler handler;
  std::int64_t type;
  std::vector<std::uint8_t> octets;
  std::int64_t integer;
  int status;
  std::optional<Value> stored;
};

TEST(SnmpManagerHandlers, StoreWhatTheyTakeAndRefuseOtherTypes) {
  // Octets that are not UTF-8 are stored as an empty string, not refused. 0xFFFFFFFF is -1 as an
  // INTEGER but 4294967295 as a Gauge32, and Counter32 keeps 2^31 positive. 248 days of TimeTicks
  // is 248 × 86400 × 100 = 2142720000 hundredths, which still fits a 32-bit int. An INTEGER of
  // 0x0102 gives the bytes 2, 1 and then six zeros.
  const HandlerCase cases[] = {
      {"string", KMSNMPManagerAddString, 0x04, bytes("node-a"), 0, 0, Value("node-a")},
      {"string, UTF-8", KMSNMPManagerAddString, 0x04, bytes("Z\xC3\xBCrich"), 0, 0, Value("Z\xC3\xBCrich")},
      {"string, not UTF-8", KMSNMPManagerAddString, 0x04, {0xFF, 0xFE}, 0, 0, Value("")},
      {"string handler, INTEGER", KMSNMPManagerAddString, 0x02, {}, 5, 1, std::nullopt},
      {"hex", KMSNMPManagerAddHexString, 0x04, {0, 10, 255}, 0, 0, Value("00:0a:ff")},
      {"hex, empty", KMSNMPManagerAddHexString, 0x04, {}, 0, 0, Value("")},
      {"hex handler, IpAddress", KMSNMPManagerAddHexString, 0x40, {1, 2, 3, 4}, 0, 1, std::nullopt},
      {"number", KMSNMPManagerAddNumber, 0x02, {}, 0xFFFFFFFF, 0, Value(-1)},
      {"number, Counter32 from 2^31", KMSNMPManagerAddNumber, 0x41, {}, 0x80000000, 0, Value(std::int64_t{2147483648})},
      {"number, Gauge32", KMSNMPManagerAddNumber, 0x42, {}, 0xFFFFFFFF, 0, Value(std::int64_t{4294967295})},
      {"number, TimeTicks of 248 days", KMSNMPManagerAddNumber, 0x43, {}, 2142720000, 0, Value(2142720000)},
      {"number handler, OCTET STRING", KMSNMPManagerAddNumber, 0x04, bytes("3"), 0, 1, std::nullopt},
      {"number handler, NULL", KMSNMPManagerAddNumber, 0x05, {}, 0, 1, std::nullopt},
      {"bytes of a string", KMSNMPManagerAddBytes, 0x04, {1, 2}, 0, 0, Value(Bytes{1, 2})},
      {"bytes of an INTEGER", KMSNMPManagerAddBytes, 0x02, {}, 0x0102, 0, Value(Bytes{2, 1, 0, 0, 0, 0, 0, 0})},
      {"bytes handler, NULL", KMSNMPManagerAddBytes, 0x05, {}, 0, 1, std::nullopt},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.what);
    Binding binding(c.type, c.octets, c.integer);
    const KmTableColumn column{"key", c.handler};
    Dictionary dictionary;
    EXPECT_EQ(c.handler(&dictionary, &column, &binding.bind, 0), c.status);
    const Value* stored = find(dictionary, "key");
    // The optionals are compared whole, so a refused case passes only if the key is absent.
    EXPECT_EQ(stored ? std::optional(*stored) : std::nullopt, c.stored);
  }
}

TEST(SnmpManagerHandlers, HexStringHoldsTheLargestValueWhole) {
  Binding binding(0x04, std::vector<std::uint8_t>(1500, 0xAB));
  const KmTableColumn column{"key", KMSNMPManagerAddHexString};
  Dictionary dictionary;
  ASSERT_EQ(KMSNMPManagerAddHexString(&dictionary, &column, &binding.bind, 0), 0);
  const std::string& text = *find(dictionary, "key")->string();
  // 1500 octets give 1500 two-digit pairs and 1499 colons: 4499 characters, with nothing cut off.
  EXPECT_EQ(text.size(), 1500u * 3 - 1);
  EXPECT_EQ(text.substr(text.size() - 5), "ab:ab");
}

// For the same key, the string handler keeps the first value and ignores the second, while the
// array handler appends every value in the order it arrives.
TEST(SnmpManagerHandlers, FirstValueWinsButStringArraysGrow) {
  Binding first(0x04, bytes("one"));
  Binding second(0x04, bytes("two"));
  const KmTableColumn string{"key", KMSNMPManagerAddString};
  const KmTableColumn array{"list", KMSNMPManagerAddStringArray};
  Dictionary dictionary;
  for (const Binding* b : {&first, &second}) {
    KMSNMPManagerAddString(&dictionary, &string, &b->bind, 0);
    KMSNMPManagerAddStringArray(&dictionary, &array, &b->bind, 0);
  }
  EXPECT_EQ(*find(dictionary, "key"), Value("one"));
  EXPECT_EQ(*find(dictionary, "list"), Value(Array{Value("one"), Value("two")}));
}

TEST(SnmpManagerHandlers, NullArgumentsAreRefused) {
  Binding binding(0x04, bytes("x"));
  const KmTableColumn column{"key", KMSNMPManagerAddString};
  Dictionary dictionary;
  // Every handler returns 1 for each null argument and stores nothing, so the dictionary stays
  // empty.
  for (KmTableHandler handler : {KMSNMPManagerAddString, KMSNMPManagerAddStringArray, KMSNMPManagerAddHexString,
                                 KMSNMPManagerAddNumber, KMSNMPManagerAddBytes}) {
    EXPECT_EQ(handler(nullptr, &column, &binding.bind, 0), 1);
    EXPECT_EQ(handler(&dictionary, nullptr, &binding.bind, 0), 1);
    EXPECT_EQ(handler(&dictionary, &column, nullptr, 0), 1);
  }
  EXPECT_TRUE(dictionary.empty());
}

}  // namespace
}  // namespace km
