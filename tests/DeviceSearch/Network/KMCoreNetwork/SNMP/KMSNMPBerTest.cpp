/*
 * Exercises the SNMP BER codec at three levels. First come the primitive encoders and decoders for
 * tags, lengths, integers and object identifiers, working on bounded cursors. Next, whole messages
 * are decoded into a caller-prepared PDU whose bindings point at name, OID-value and string
 * records, then encoded back. Last comes hostile input: truncations, oversized names, full value
 * areas and short output buffers must each be refused with a status or reason and no writes past
 * the given bounds. Each decoder gives either a coarse status or, in its Reason form, a BerReason
 * that maps onto that status.
 */
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "SnmpOidText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace km {
namespace {

using Octets = std::vector<std::uint8_t>;

// Parses pairs of hex digits and skips every other character, so spaced and unspaced text give the
// same octets. A trailing lone digit is dropped.
Octets hex(std::string_view text) {
  Octets out;
  int high = -1;
  for (const char ch : text) {
    int nibble = -1;
    if (ch >= '0' && ch <= '9') nibble = ch - '0';
    if (ch >= 'A' && ch <= 'F') nibble = ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') nibble = ch - 'a' + 10;
    if (nibble < 0) continue;
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return out;
}

// Writes uppercase, space-separated hex, the form the expected strings use, so a mismatch prints
// readably.
std::string toHex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

using test::subids;

// Joins the first count sub-identifiers with dots; an empty OID gives an empty string.
std::string dotted(const oidm& oid) {
  std::string out;
  for (std::size_t i = 0; i < oid.count; ++i) out += (i > 0 ? "." : "") + std::to_string(oid.subids[i]);
  return out;
}

// Test-side TLV builder, for messages too long to spell out.
Octets tlv(std::uint8_t tag, const Octets& contents) {
  Octets out;
  out.push_back(tag);
  const std::size_t n = contents.size();
  // 256 or more takes 82 and two octets, 128 to 255 takes 81 and one, and anything below 128 uses
  // the short form. For example, 300 gives 82 01 2C.
  if (n >= 0x100) {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  } else if (n >= 0x80) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// Concatenation for assembling messages from parts; a is taken by value and extended.
Octets operator+(Octets a, const Octets& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A GetResponse (community "public", request-id 1) around the given bindings.
Octets response(const Octets& bindings) {
  // Wraps the bindings in a list SEQUENCE, a PDU with tag A2 and the outer message SEQUENCE, each
  // length computed by tlv, so callers vary only the bindings.
  return tlv(0x30, hex("02 01 00 04 06 70 75 62 6C 69 63") +
                       tlv(0xA2, hex("02 01 01 02 01 00 02 01 00") + tlv(0x30, bindings)));
}

constexpr std::string_view kSysName = "06 08 2B 06 01 02 01 01 05 00";  // name element of 1.3.6.1.2.1.1.5.0

// Each binding is the sysName.0 name with a NULL value, 14 octets including its 30 0C header, and
// count of them fill the list.
Octets nullBindings(std::size_t count) {
  Octets list;
  for (std::size_t i = 0; i < count; ++i) list = list + hex("30 0C" + std::string(kSysName) + "05 00");
  return response(list);
}


// Record and buffers for decoding, prepared as a request would be: every name and OID value record
// with `room` sub-identifiers, every string record at the start of a 1500-octet value area.
struct Decoding {
  // The largest room any test asks for. The arrays are sized for it, while each record's count and
  // capacity are set to room.
  static constexpr std::size_t kMaxRoom = 320;
  SnmpPdu pdu{};
  std::array<std::array<std::uint16_t, kMaxRoom>, kSnmpMaxVarBinds> nameIds{};
  std::array<std::array<std::uint16_t, kMaxRoom>, kSnmpMaxVarBinds> valueIds{};
  std::array<oidm, kSnmpMaxVarBinds> names{};
  std::array<oidm, kSnmpMaxVarBinds> values{};
  std::array<SnmpOctets, kSnmpMaxVarBinds> strings{};
  // One area shared by all string records. Every record starts at its beginning with capacity
  // 1500, and decoding lays the values out one after another.
  Octets area = Octets(1500);

  explicit Decoding(std::uint16_t room = 32) {
    for (std::size_t i = 0; i < kSnmpMaxVarBinds; ++i) {
      // Both count and capacity are set to room, 32 sub-identifiers by default.
      names[i] = {room, room, nameIds[i].data()};
      values[i] = {room, room, valueIds[i].data()};
      strings[i] = {1500, 1500, area.data()};
      // Each binding points at its own name, OID-value and string record, as a caller preparing a
      // request would set them up.
      pdu.varBinds[i].oid = &names[i];
      pdu.varBinds[i].oidValue = &values[i];
      pdu.varBinds[i].octets = &strings[i];
    }
  }
  // Decodes with the whole area as value space. Decoding holds kSnmpMaxVarBinds records of up to
  // 320 sub-identifiers each, so the tests create it on the heap.
  int decode(const Octets& message) { return BerDecode(pdu, message, area); }
};

// --- Primitive encoders ---

struct IntegerCase {
  std::uint8_t tag;
  std::int64_t value;
  std::string_view encoded;
};

// Both encoders write the two's-complement form of the value's low 32 bits in the fewest octets
// that keep the sign. 128 needs a leading 00 so that it is not read as -128, and -129 needs FF 7F.
// For tag 41, 4294967295 has low 32 bits reading -1, one octet FF. 0x100000005 keeps only 5, and
// 2147483648 reads as -2^31 in four octets.
TEST(BerEncode, IntegersUseTheFewestOctetsOfTheLow32Bits) {
  const IntegerCase cases[] = {
      {0x02, 0, "02 01 00"},
      {0x02, 127, "02 01 7F"},
      {0x02, 128, "02 02 00 80"},
      {0x02, 256, "02 02 01 00"},
      {0x02, 32767, "02 02 7F FF"},
      {0x02, 32768, "02 03 00 80 00"},
      {0x02, 8388608, "02 04 00 80 00 00"},
      {0x02, -1, "02 01 FF"},
      {0x02, -128, "02 01 80"},
      {0x02, -129, "02 02 FF 7F"},
      {0x02, -32769, "02 03 FF 7F FF"},
      {0x02, -8388609, "02 04 FF 7F FF FF"},
      {0x41, 2147483648, "41 04 80 00 00 00"},
      {0x41, 4294967295, "41 01 FF"},
      {0x43, 0x100000005, "43 01 05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Octets expected = hex(c.encoded);
    for (const auto encode : {BerEncInteger, BerEncIntegerLeng}) {
      std::uint8_t buffer[8] = {};
      // A buffer exactly as long as the encoding must succeed. One octet shorter must fail without
      // moving the cursor, so a caller never has to undo a partial write.
      BerCursor exact{buffer, buffer + expected.size()};
      ASSERT_EQ(encode(exact, c.value, c.tag), kBerStatusOk);
      EXPECT_EQ(toHex(buffer, static_cast<std::size_t>(exact.pos - buffer)), toHex(expected.data(), expected.size()));
      BerCursor shortOfOne{buffer, buffer + expected.size() - 1};
      EXPECT_EQ(encode(shortOfOne, c.value, c.tag), kBerStatusMalformed);
      EXPECT_EQ(shortOfOne.pos, buffer);
    }
  }
}

// 300 is 0x012C, so it takes 82 followed by 01 2C; 128 to 255 fit after a single 81.
TEST(BerEncode, LengthsUseShortOr81Or82Form) {
  const std::pair<std::uint16_t, std::string_view> cases[] = {
      {0, "00"}, {127, "7F"}, {128, "81 80"}, {200, "81 C8"}, {255, "81 FF"}, {256, "82 01 00"}, {300, "82 01 2C"},
      {65535, "82 FF FF"},
  };
  for (const auto& [length, encoded] : cases) {
    std::uint8_t buffer[4] = {};
    BerCursor cursor{buffer, buffer + sizeof buffer};
    ASSERT_EQ(BerEncLen(cursor, length), kBerStatusOk);
    EXPECT_EQ(toHex(buffer, static_cast<std::size_t>(cursor.pos - buffer)), encoded) << length;
  }
}

struct OidEncodeCase {
  std::string_view oid;
  int status;
  std::string_view encoded;
};

// The first two sub-identifiers combine as first * 40 + second in one octet, so 1.3 gives 2B.
// Later ones use base-128 groups with the high bit set on all but the last, so 200 = 1 * 128 + 72
// gives 81 48. The combined octet keeps only 8 bits: 1.300 gives 40 + 300 = 340, whose low octet
// is 0x54. An empty OID is refused.
TEST(BerEncode, ObjectIdentifiers) {
  const OidEncodeCase cases[] = {
      {"1.3.6.1.2.1.1.5.0", kBerStatusOk, "06 08 2B 06 01 02 01 01 05 00"},
      {"1.3.200", kBerStatusOk, "06 03 2B 81 48"},
      {"1.3.16383", kBerStatusOk, "06 03 2B FF 7F"},
      {"1.3.16384", kBerStatusOk, "06 04 2B 81 80 00"},
      {"1.3.65535", kBerStatusOk, "06 04 2B 83 FF 7F"},
      {"1.3", kBerStatusOk, "06 01 2B"},
      {"2.100", kBerStatusOk, "06 01 B4"},
      {"6.255", kBerStatusOk, "06 01 EF"},  // 6 * 40 + 255 kept to 8 bits
      {"1.300", kBerStatusOk, "06 01 54"},  // from the low octet of 300
      {"", kBerStatusMalformed, ""},
  };
  std::uint16_t one = 1;
  std::uint8_t scratch[4] = {};
  BerCursor single{scratch, scratch + sizeof scratch};
  // A single sub-identifier has nothing to combine with, so it is refused and the cursor stays
  // put.
  EXPECT_EQ(BerEncOid(single, oidm{1, 1, &one}), kBerStatusMalformed);
  EXPECT_EQ(single.pos, scratch);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid);
    auto ids = subids(c.oid);
    const oidm oid{static_cast<std::uint16_t>(ids.size()), static_cast<std::uint16_t>(ids.size()), ids.data()};
    std::uint8_t buffer[16] = {};
    BerCursor cursor{buffer, buffer + sizeof buffer};
    EXPECT_EQ(BerEncOid(cursor, oid), c.status);
    EXPECT_EQ(toHex(buffer, static_cast<std::size_t>(cursor.pos - buffer)), c.encoded);
  }
}

TEST(BerEncode, LongObjectIdentifierTakesLongLengthFormAndDecodesBack) {
  std::vector<std::uint16_t> ids(100, 200);  // 1 + 98 * 2 = 197 contents octets
  ids[0] = 1;
  ids[1] = 3;
  const oidm oid{100, 100, ids.data()};
  Octets buffer(200);
  BerCursor cursor{buffer.data(), buffer.data() + buffer.size()};
  ASSERT_EQ(BerEncOid(cursor, oid), kBerStatusOk);
  // The tag, the 81 C5 length form and the 197 contents octets fill the 200-octet buffer exactly.
  ASSERT_EQ(cursor.pos - buffer.data(), 200);
  EXPECT_EQ(toHex(buffer.data(), 5), "06 81 C5 2B 81");

  std::vector<std::uint16_t> back(100);
  oidm decoded{100, 100, back.data()};
  // Decoding starts at the contents, three octets in, with their length passed explicitly.
  BerConstCursor in{buffer.data() + 3, buffer.data() + buffer.size()};
  ASSERT_EQ(BerDecOid(in, &decoded, 197), kBerStatusOk);
  EXPECT_EQ(back, ids);
}

// The message encoder and decoder copy names in blocks whose last one may overlap the one before;
// every length from 2 to 40 sub-identifiers crosses each block boundary, with and without a
// sub-identifier above 127, and is decoded into a record with exactly its room.
TEST(BerMessage, NamesOfEveryLengthEncodeLikeTheElementEncoderAndDecodeBack) {
  for (std::uint16_t count = 2; count <= 40; ++count) {
    for (const std::uint16_t large : {std::uint16_t{0}, std::uint16_t{300}}) {
      SCOPED_TRACE(std::to_string(count) + (large ? " with a large one" : ""));
      std::vector<std::uint16_t> ids(count);
      // Every value stays below 128 and so encodes as one octet, then the first two are forced to
      // 1.3 so that the combined first octet is valid.
      for (std::uint16_t i = 0; i < count; ++i) ids[i] = static_cast<std::uint16_t>((i * 37 + 11) % 128);
      ids[0] = 1;
      ids[1] = 3;
      // 300 takes two encoded octets, so with it the contents length no longer equals count - 1.
      if (large != 0 && count > 2) ids[count - 1] = large;
      oidm name{count, count, ids.data()};
      SnmpPdu pdu{};
      pdu.pduType = kSnmpPduGetResponse;
      pdu.varBindCount = 1;
      pdu.varBinds[0].oid = &name;
      // The name doubles as an OBJECT IDENTIFIER value, so both the name path and the value path
      // run on the same sub-identifiers.
      pdu.varBinds[0].type = kBerTagOid;
      pdu.varBinds[0].oidValue = &name;
      Octets message(256);
      std::uint16_t length = 0;
      ASSERT_EQ(BerEncode(pdu, message, length), kBerStatusOk);
      message.resize(length);

      Octets element(128);
      BerCursor cursor{element.data(), element.data() + element.size()};
      ASSERT_EQ(BerEncOid(cursor, name), kBerStatusOk);
      element.resize(static_cast<std::size_t>(cursor.pos - element.data()));
      // Name and value, one after the other at the end of the message.
      EXPECT_EQ(toHex(message.data() + message.size() - 2 * element.size(), 2 * element.size()),
                toHex(element.data(), element.size()) + " " + toHex(element.data(), element.size()));

      // A guard behind the room shows any octet written past it.
      constexpr std::uint16_t kGuard = 0xBEEF;
      std::vector<std::uint16_t> nameBack(count + 16u, kGuard);
      std::vector<std::uint16_t> valueBack(count + 16u, kGuard);
      auto d = std::make_unique<Decoding>();
      // Replaces the default records with ones of exactly count room that point at the guarded
      // vectors, 16 guard entries past the room.
      d->names[0] = {count, count, nameBack.data()};
      d->values[0] = {count, count, valueBack.data()};
      ASSERT_EQ(d->decode(message), kBerStatusOk);
      for (auto* back : {&nameBack, &valueBack}) {
        EXPECT_EQ(std::vector<std::uint16_t>(back->begin(), back->begin() + count), ids);
        EXPECT_TRUE(std::all_of(back->begin() + count, back->end(), [](std::uint16_t id) { return id == kGuard; }));
      }
      // The decoded counts must equal the encoded length, neither more nor less.
      EXPECT_EQ(d->names[0].count, count);
      EXPECT_EQ(d->values[0].count, count);
    }
  }
}

// --- Primitive decoders ---

enum class Dec { Tag, Len, Integer, IntegerValue };

struct PrimitiveCase {
  Dec function;
  std::string_view input;
  // length is read only by the integer decoders. consumed is how far the cursor must move, 0 on
  // every failure.
  std::uint16_t length;  // contents length given to the integer decoders
  int status;
  std::int64_t value;
  std::size_t consumed;
};

TEST(BerDecode, Primitives) {
  // Tags whose low five bits are all set, 1F and 3F, announce the high-tag-number form and are
  // refused. For lengths, 80, 83 and FF are refused, as are 81 or 82 without enough following
  // octets. BerDecIntegerValue sign-extends to 32 bits, so 80 gives 0xFFFFFF80. BerDecInteger
  // reads unsigned, so FF gives 255. Both refuse zero length, five octets, and a length that runs
  // past the input.
  const PrimitiveCase cases[] = {
      {Dec::Tag, "30", 0, kBerStatusOk, 0x30, 1},
      {Dec::Tag, "A2", 0, kBerStatusOk, 0xA2, 1},
      {Dec::Tag, "1F", 0, kBerStatusMalformed, 0, 0},
      {Dec::Tag, "3F", 0, kBerStatusMalformed, 0, 0},
      {Dec::Tag, "", 0, kBerStatusMalformed, 0, 0},
      {Dec::Len, "7F", 0, kBerStatusOk, 127, 1},
      {Dec::Len, "81 C8", 0, kBerStatusOk, 200, 2},
      {Dec::Len, "82 01 2C", 0, kBerStatusOk, 300, 3},
      {Dec::Len, "80", 0, kBerStatusMalformed, 0, 0},
      {Dec::Len, "83 00 00 01", 0, kBerStatusMalformed, 0, 0},
      {Dec::Len, "FF", 0, kBerStatusMalformed, 0, 0},
      {Dec::Len, "81", 0, kBerStatusMalformed, 0, 0},
      {Dec::Len, "82 01", 0, kBerStatusMalformed, 0, 0},
      {Dec::IntegerValue, "80", 1, kBerStatusOk, 0xFFFFFF80, 1},
      {Dec::IntegerValue, "00 80", 2, kBerStatusOk, 128, 2},
      {Dec::IntegerValue, "FF", 1, kBerStatusOk, 0xFFFFFFFF, 1},
      {Dec::IntegerValue, "FF 7F", 2, kBerStatusOk, 0xFFFFFF7F, 2},
      {Dec::IntegerValue, "80 00 00 00", 4, kBerStatusOk, 0x80000000, 4},
      {Dec::IntegerValue, "", 0, kBerStatusMalformed, 0, 0},
      {Dec::IntegerValue, "00 FF FF FF FF", 5, kBerStatusMalformed, 0, 0},
      {Dec::IntegerValue, "01 02", 3, kBerStatusMalformed, 0, 0},  // length past the input
      {Dec::Integer, "FF", 1, kBerStatusOk, 255, 1},
      {Dec::Integer, "FF FF FF FF", 4, kBerStatusOk, 0xFFFFFFFF, 4},
      {Dec::Integer, "", 0, kBerStatusMalformed, 0, 0},
      {Dec::Integer, "00 00 00 00 01", 5, kBerStatusMalformed, 0, 0},
      {Dec::Integer, "01", 2, kBerStatusMalformed, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Exact-sized heap copy, so that a read past the input is an overrun.
    const Octets input = hex(c.input);
    BerConstCursor cursor{input.data(), input.data() + input.size()};
    std::int64_t value = 0;
    int status = kBerStatusMalformed;
    switch (c.function) {
      case Dec::Tag: {
        std::uint8_t tag = 0;
        status = BerDecTag(cursor, tag);
        value = tag;
        break;
      }
      case Dec::Len: {
        std::uint16_t length = 0;
        status = BerDecLen(cursor, length);
        value = length;
        break;
      }
      case Dec::Integer:
        status = BerDecInteger(cursor, value, c.length);
        break;
      case Dec::IntegerValue:
        status = BerDecIntegerValue(cursor, value, c.length);
        break;
    }
    EXPECT_EQ(status, c.status);
    // A failure must leave the cursor at the start, and a success must consume exactly the
    // element.
    EXPECT_EQ(static_cast<std::size_t>(cursor.pos - input.data()), c.consumed);
    if (c.status == kBerStatusOk) {
      EXPECT_EQ(value, c.value);
    }
  }
}

struct OidDecodeCase {
  std::string_view contents;
  // The record's capacity in sub-identifiers. A decode that needs more fails with
  // IdentifierTooLong.
  std::uint16_t room;
  BerReason reason;
  std::string_view oid;
};

TEST(BerDecode, ObjectIdentifierContents) {
  // 2B splits into two sub-identifiers, so "1.3" needs room 2 and sysName.0's eight octets need 9.
  // 84 80 00 is 4 * 16384 = 65536, one past what 16 bits hold. A last octet with its high bit set
  // leaves the sub-identifier unfinished. The first octet splits as value / 40 and value % 40
  // whatever its size, so 80 gives 2.0 and 120 gives 3.0. Empty contents decode to an empty OID.
  const OidDecodeCase cases[] = {
      {"2B 06 01 02 01 01 05 00", 9, BerReason::Ok, "1.3.6.1.2.1.1.5.0"},
      {"2B 06 01 02 01 01 05 00", 8, BerReason::IdentifierTooLong, ""},
      {"2B", 2, BerReason::Ok, "1.3"},
      {"2B", 1, BerReason::IdentifierTooLong, ""},
      {"", 0, BerReason::Ok, ""},
      {"2B 81 48 FF 7F 81 80 00 83 FF 7F", 8, BerReason::Ok, "1.3.200.16383.16384.65535"},
      {"2B 84 80 00", 8, BerReason::SubidTooLarge, ""},  // passes 65535
      {"2B 06 81", 8, BerReason::UnfinishedSubid, ""},
      {"2B 06 81 80", 8, BerReason::UnfinishedSubid, ""},
      {"50 01", 8, BerReason::Ok, "2.0.1"},        // 80 split as 2 * 40 + 0
      {"78", 8, BerReason::Ok, "3.0"},             // no joint-iso-itu-t special case
      // A leading 0x80 group adds nothing to a sub-identifier: refused wherever it begins one, so that
      // one name has one spelling. Only at the start: a 0x80 after a higher group is a zero group.
      {"2B 80 80 05", 8, BerReason::PaddedSubid, ""},
      {"2B 80 05", 8, BerReason::PaddedSubid, ""},
      {"2B 06 80 01", 8, BerReason::PaddedSubid, ""},
      {"2B 06 01 02 01 01 05 81 01 80 7F", 16, BerReason::PaddedSubid, ""},  // after a long one
      {"2B 01 02 03 04 05 06 07 08 09 80 7F", 16, BerReason::PaddedSubid, ""},  // past the first eight
      {"2B 06 80", 8, BerReason::PaddedSubid, ""},
      {"80 01", 8, BerReason::PaddedSubid, ""},  // the first sub-identifier
      {"80", 8, BerReason::PaddedSubid, ""},
      {"2B 81 80 00", 8, BerReason::Ok, "1.3.16384"},
      {"2B 81 00 80 01", 8, BerReason::PaddedSubid, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    const Octets input = hex(c.contents);
    for (const bool withReason : {false, true}) {
      auto ids = std::make_unique<std::uint16_t[]>(c.room);  // exact room, so an overrun is caught
      oidm oid{c.room, c.room, ids.get()};
      BerConstCursor cursor{input.data(), input.data() + input.size()};
      const auto length = static_cast<std::uint16_t>(input.size());
      if (withReason) {
        ASSERT_EQ(BerDecOidReason(cursor, &oid, length), c.reason);
      } else {
        // The plain form must return the status that the Reason form's reason maps to.
        ASSERT_EQ(BerDecOid(cursor, &oid, length), BerStatus(c.reason));
      }
      // On failure the record's contents and the cursor position are not checked.
      if (c.reason != BerReason::Ok) continue;
      EXPECT_EQ(dotted(oid), c.oid);
      EXPECT_EQ(cursor.pos, input.data() + input.size());
    }
  }
}

TEST(BerDecode, NullRecordsAreRefused) {
  const Octets input = hex("2B 06");
  BerConstCursor cursor{input.data(), input.data() + input.size()};
  EXPECT_EQ(BerDecOid(cursor, nullptr, 2), kBerStatusMalformed);
  EXPECT_EQ(BerDecString(cursor, nullptr, 2), kBerStatusMalformed);
  EXPECT_EQ(BerDecStringValue(cursor, nullptr, 2, 2), kBerStatusMalformed);
  // Each null record is refused before any octet is read.
  EXPECT_EQ(cursor.pos, input.data());
}

struct OidCompareCase {
  std::string_view a;
  std::string_view b;
  int expected;
};

TEST(OidCompare, PrefixCountsAsEqualOnlyWhenTheLongerComesFirst) {
  const OidCompareCase cases[] = {
      {"1.3.6.1", "1.3.6", 0}, {"1.3.6", "1.3.6.1", -1}, {"1.3.7", "1.3.6.1", 1},
      {"1.3.6.1", "1.3.6.1", 0}, {"1.3.6.2", "1.3.6.10", -1}, {"1.3.6.1.65535", "1.3.6.1.1", 1},
  };
  for (const auto& c : cases) {
    auto a = subids(c.a);
    auto b = subids(c.b);
    const oidm x{static_cast<std::uint16_t>(a.size()), 0, a.data()};
    const oidm y{static_cast<std::uint16_t>(b.size()), 0, b.data()};
    EXPECT_EQ(oid_cmp(x, y), c.expected) << c.a << " vs " << c.b;
  }
}

// --- Whole messages ---

// Real-world shaped messages; each must decode and encode back to exactly the same octets.
TEST(BerMessage, KnownMessagesDecodeAndEncodeBackUnchanged) {
  const std::string_view cases[] = {
      // GetRequest sysName.0
      "30 26 02 01 00 04 06 70 75 62 6C 69 63 A0 19 02 01 01 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01"
      " 05 00 05 00",
      // GetResponse sysName.0 = "ab"
      "30 28 02 01 00 04 06 70 75 62 6C 69 63 A2 1B 02 01 01 02 01 00 02 01 00 30 10 30 0E 06 08 2B 06 01 02 01 01"
      " 05 00 04 02 61 62",
      // GetResponse without bindings
      "30 18 02 01 00 04 06 70 75 62 6C 69 63 A2 0B 02 01 01 02 01 00 02 01 00 30 00",
      // GetResponse of INTEGER, TimeTicks, Counter32, OID, IpAddress, OCTET STRING, negative INTEGER and
      // Gauge32 values, with 0x81 lengths
      "30 81 C8 02 01 00 04 08 74 61 6D 61 72 69 6E 64 A2 81 B8 02 02 12 34 02 01 00 02 01 00 30 81 AB 30 10 06 0B"
      " 2B 06 01 02 01 19 03 02 01 05 01 02 01 02 30 10 06 08 2B 06 01 02 01 01 03 00 43 04 01 02 03 04 30 12 06 0A"
      " 2B 06 01 02 01 02 02 01 0A 01 41 04 80 00 00 00 30 13 06 08 2B 06 01 02 01 01 02 00 06 07 2B 06 01 04 01 95"
      " 0B 30 17 06 0F 2B 06 01 02 01 04 14 01 01 81 40 81 28 01 0A 40 04 C0 A8 01 0A 30 21 06 0B 2B 06 01 02 01 19"
      " 03 02 01 03 01 04 12 4C 61 73 65 72 20 50 72 69 6E 74 65 72 20 34 30 30 30 30 11 06 0C 2B 06 01 02 01 2B 0A"
      " 02 01 04 01 01 02 01 FB 30 0D 06 08 2B 06 01 02 01 01 07 00 42 01 48",
  };
  for (const auto& text : cases) {
    const Octets message = hex(text);
    SCOPED_TRACE(toHex(message.data(), 16));
    // The decoded PDU's records point into d, so d must outlive the encode below that reads them.
    auto d = std::make_unique<Decoding>();
    ASSERT_EQ(d->decode(message), kBerStatusOk);
    Octets out(message.size());
    std::uint16_t outLength = 0;
    ASSERT_EQ(BerEncode(d->pdu, out, outLength), kBerStatusOk);
    // Encoding into a buffer of exactly the message size must reproduce every octet, including the
    // 81 length forms and each value's tag.
    EXPECT_EQ(toHex(out.data(), outLength), toHex(message.data(), message.size()));
  }
}

struct MessageCase {
  std::string_view name;
  Octets message;
  BerReason reason;
  // The number of bindings decoded when decoding stopped, whether it succeeded or failed, which is
  // not necessarily the number in the message.
  std::int64_t varBindCount;
  std::int64_t lastType;  // type of the last binding decoded, when any
};

TEST(BerMessage, DecodeTable) {
  const std::string name(kSysName);
  // Rows with a failure and a count of 1 show that a binding already decoded stays counted when a
  // later one fails, and that a binding of unknown type is counted before its non-empty contents
  // are refused. Tags 80 and 81 with empty contents decode. Integer types take one to four octets,
  // and the unsigned types also accept five with a leading 00. IpAddress must be exactly four
  // octets. Twenty bindings decode before a twenty-first is refused.
  const MessageCase cases[] = {
      {"empty list", response({}), BerReason::Ok, 0, 0},
      {"NULL value", response(hex("30 0C" + name + "05 00")), BerReason::Ok, 1, 0x05},
      {"exception 0x80", response(hex("30 0C" + name + "80 00")), BerReason::Ok, 1, 0x80},
      {"NULL then 0x81", response(hex("30 0C" + name + "05 00 30 0C" + name + "81 00")), BerReason::Ok, 2, 0x81},
      {"one-octet name", response(hex("30 05 06 01 2B 05 00")), BerReason::Ok, 1, 0x05},
      {"Counter32 of 2^31 in five octets", response(hex("30 11" + name + "41 05 00 80 00 00 00")), BerReason::Ok,
       1, 0x41},
      {"TimeTicks beyond 32 bits", response(hex("30 11" + name + "43 05 01 00 00 00 00")), BerReason::BadInteger,
       0, 0},
      {"unfinished name", response(hex("30 07 06 03 2B 06 81 05 00")), BerReason::UnfinishedSubid, 0, 0},
      {"unknown type with contents", response(hex("30 0E" + name + "80 02 01 02")), BerReason::UnexpectedTag, 1,
       0x80},
      {"value past datagram", response(hex("30 0E" + name + "04 05 61 62")), BerReason::Truncated, 0, 0},
      {"binding tag 31", response(hex("31 0C" + name + "05 00")), BerReason::UnexpectedTag, 0, 0},
      {"name tag 04", response(hex("30 0C 04 08 2B 06 01 02 01 01 05 00 05 00")), BerReason::UnexpectedTag, 0, 0},
      {"zero-length integer", response(hex("30 0C" + name + "02 00")), BerReason::BadInteger, 0, 0},
      {"five-octet INTEGER", response(hex("30 11" + name + "02 05 00 FF FF FF FF")), BerReason::BadInteger, 0, 0},
      {"sub-identifier overflow", response(hex("30 08 06 04 2B 84 80 00 05 00")), BerReason::SubidTooLarge, 0, 0},
      {"indefinite value length", response(hex("30 0C" + name + "04 80")), BerReason::BadLength, 0, 0},
      {"0x83 value length", response(hex("30 11" + name + "04 83 00 00 02 61 62")), BerReason::BadLength, 0, 0},
      {"binding length past datagram", response(hex("30 0D" + name + "05 00")), BerReason::Truncated, 0, 0},
      {"version tag 04", hex("30 03 04 01 00"), BerReason::UnexpectedTag, 0, 0},
      {"indefinite message length", hex("30 80 02 01 00 00 00"), BerReason::BadLength, 0, 0},
      {"0x83 message length", hex("30 83 00 00 03 02 01 00"), BerReason::BadLength, 0, 0},
      {"message length past datagram", hex("30 04 02 01 00"), BerReason::Truncated, 0, 0},
      {"five-octet version", hex("30 07 02 05 00 00 00 00 00"), BerReason::BadInteger, 0, 0},
      {"long-form message length",
       hex("30 82 00 18 02 01 00 04 06 70 75 62 6C 69 63 A2 0B 02 01 01 02 01 00 02 01 00 30 00"), BerReason::Ok, 0,
       0},
      {"community past datagram", hex("30 05 02 01 00 04 09"), BerReason::Truncated, 0, 0},
      {"high tag number", hex("3F 03 02 01 00"), BerReason::HighTagNumber, 0, 0},
      {"twenty-one bindings", nullBindings(21), BerReason::TooManyBindings, 20, 0x05},
      {"padded name", response(hex("30 08 06 04 2B 06 80 01 05 00")), BerReason::PaddedSubid, 0, 0},
      {"padded OBJECT IDENTIFIER value", response(hex("30 0F" + name + "06 03 2B 80 01")), BerReason::PaddedSubid,
       0, 0},
      {"IpAddress", response(hex("30 10" + name + "40 04 C0 A8 01 0A")), BerReason::Ok, 1, 0x40},
      {"empty IpAddress", response(hex("30 0C" + name + "40 00")), BerReason::BadIpAddress, 0, 0},
      {"three-octet IpAddress", response(hex("30 0F" + name + "40 03 C0 A8 01")), BerReason::BadIpAddress, 0, 0},
      {"five-octet IpAddress", response(hex("30 11" + name + "40 05 C0 A8 01 0A 00")), BerReason::BadIpAddress, 0,
       0},
      {"sixteen-octet IpAddress",
       response(hex("30 1C" + name + "40 10 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01")),
       BerReason::BadIpAddress, 0, 0},
      {"IpAddress of five octets after a good binding",
       response(hex("30 10" + name + "40 04 C0 A8 01 0A 30 11" + name + "40 05 C0 A8 01 0A 00")),
       BerReason::BadIpAddress, 1, 0x40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = std::make_unique<Decoding>();
    // Both entry points run on the same d, so the fields checked afterwards are those left by the
    // second decode.
    EXPECT_EQ(d->decode(c.message), BerStatus(c.reason));
    EXPECT_EQ(BerDecodeReason(d->pdu, c.message, d->area), c.reason);
    EXPECT_EQ(d->pdu.varBindCount, c.varBindCount);
    if (c.varBindCount > 0) {
      EXPECT_EQ(d->pdu.varBinds[c.varBindCount - 1].type, c.lastType);
    }
  }
}

// Counter32, Gauge32 and TimeTicks hold unsigned 32-bit values: four octets with the top bit set
// (as some agents and this encoder write them) and the five-octet form both give the unsigned value.
TEST(BerMessage, UnsignedTypesDecodeToTheirUnsignedValue) {
  const std::string name(kSysName);
  // INTEGER values also come back as their unsigned 32-bit pattern, so four octets 80 00 00 00
  // give 2147483648 there too.
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"41 04 80 00 00 00", 2147483648}, {"41 05 00 80 00 00 00", 2147483648}, {"42 05 00 FF FF FF FF", 4294967295},
      {"43 05 00 8A 6E 80 00", 2322497536}, {"43 01 7F", 127}, {"02 04 80 00 00 00", 2147483648},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    const Octets element = hex(value);
    auto d = std::make_unique<Decoding>();
    // The binding is the sysName.0 name followed by the element, wrapped by tlv so its length fits
    // whatever size the element has.
    ASSERT_EQ(d->decode(response(tlv(0x30, hex(name) + element))), kBerStatusOk);
    EXPECT_EQ(d->pdu.varBinds[0].intValue, expected);
  }
}

// Offsets of every tag octet in the "ab" GetResponse above: message, version, community, PDU,
// request-id, error-status, error-index, list, binding, name, value.
TEST(BerMessage, HighTagNumberFormIsRefusedAtEveryTagPosition) {
  const Octets valid = hex(
      "30 28 02 01 00 04 06 70 75 62 6C 69 63 A2 1B 02 01 01 02 01 00 02 01 00 30 10 30 0E 06 08 2B 06 01 02 01 01"
      " 05 00 04 02 61 62");
  ASSERT_EQ(std::make_unique<Decoding>()->decode(valid), kBerStatusOk);
  for (const std::size_t offset : {0u, 2u, 5u, 13u, 15u, 18u, 21u, 24u, 26u, 28u, 38u}) {
    for (const std::uint8_t tag : std::initializer_list<std::uint8_t>{0x1F, 0x3F}) {
      Octets message = valid;
      // Either high-tag form at any of these positions fails the whole decode, not only when it
      // sits at the message tag.
      message[offset] = tag;
      EXPECT_EQ(std::make_unique<Decoding>()->decode(message), kBerStatusMalformed) << offset << " " << int{tag};
    }
  }
}

TEST(BerMessage, PduTypeIsTheLowFiveBitsOfAnyTag) {
  // The decoder keeps the tag's low five bits as pduType whatever the class bits are: A2 gives 2,
  // 04 gives 4 and 7E gives 30.
  for (const std::uint8_t tag : std::initializer_list<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0x04, 0x7E}) {
    Octets message = hex("30 18 02 01 00 04 06 70 75 62 6C 69 63 A2 0B 02 01 01 02 01 00 02 01 00 30 00");
    // Offset 13 is the PDU tag in this message.
    message[13] = tag;
    auto d = std::make_unique<Decoding>();
    ASSERT_EQ(d->decode(message), kBerStatusOk) << int{tag};
    EXPECT_EQ(d->pdu.pduType, tag & 0x1F);
  }
}

TEST(BerMessage, StringValuesAreLaidOutOneAfterAnotherInTheValueArea) {
  const std::string name(kSysName);
  const Octets message = response(hex("30 0E" + name + "04 02 61 62 30 0D" + name + "02 01 07 30 0F" + name +
                                      "04 03 63 64 65"));
  auto d = std::make_unique<Decoding>();
  ASSERT_EQ(d->decode(message), kBerStatusOk);
  ASSERT_EQ(d->pdu.varBindCount, 3);
  // The first string starts at area offset 0, and the third binding's string follows at offset 2,
  // straight after "ab" with no terminator between.
  EXPECT_EQ(d->strings[0].data, d->area.data());
  EXPECT_EQ(d->strings[0].length, 2);
  EXPECT_EQ(d->strings[2].data, d->area.data() + 2);
  EXPECT_EQ(d->strings[2].length, 3);
  // The sixth octet stays 00 from the zero-filled area, so nothing is written past the two values.
  EXPECT_EQ(toHex(d->area.data(), 6), "61 62 63 64 65 00");
  // The integer's string record is emptied.
  EXPECT_EQ(d->strings[1].data, nullptr);
  EXPECT_EQ(d->strings[1].capacity, 0);
  // index records each binding's position in the message.
  EXPECT_EQ(d->pdu.varBinds[2].index, 2u);
}

// --- Record round trips ---

struct ValueCase {
  std::int64_t type;
  std::int64_t intValue;
  std::string text;     // string-like values
  std::string_view oid;  // OBJECT IDENTIFIER values
  std::int64_t decodedInt;
};

TEST(BerMessage, GetRequestAndGetResponseRoundTripEveryValueType) {
  // decodedInt is intValue after the round trip. INTEGER -1 comes back as the 32-bit pattern
  // 0xFFFFFFFF and -2^31 as 0x80000000, sign-extended only to 32 bits. Types 04, 40 and 44 carry
  // text, 06 carries an OID and 05 carries nothing.
  const ValueCase cases[] = {
      {0x01, 1, "", "", 1},
      {0x02, -1, "", "", 0xFFFFFFFF},
      {0x02, 2147483647, "", "", 2147483647},
      {0x02, -2147483648LL, "", "", 0x80000000},
      {0x04, 0, "Printer", "", 0},
      {0x04, 0, std::string(200, 'x'), "", 0},
      {0x04, 0, "", "", 0},
      {0x05, 0, "", "", 0},
      {0x06, 0, "", "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1", 0},
      {0x40, 0, std::string("\xC0\xA8\x01\x0A", 4), "", 0},
      {0x41, 4294967295, "", "", 0xFFFFFFFF},
      {0x42, 100, "", "", 100},
      {0x43, 123456789, "", "", 123456789},
      {0x44, 0, std::string("\x9F\x78\x04\x00\x00\x00\x00", 7), "", 0},
  };
  constexpr std::size_t n = std::size(cases);
  // All cases go into one PDU, so there may be no more cases than bindings.
  static_assert(n <= kSnmpMaxVarBinds);

  for (const std::int64_t pduType : {kSnmpPduGetRequest, kSnmpPduGetResponse}) {
    SCOPED_TRACE(pduType);
    std::array<std::vector<std::uint16_t>, n> nameIds;
    std::array<std::vector<std::uint16_t>, n> valueIds;
    std::array<oidm, n> names{};
    std::array<oidm, n> values{};
    std::array<SnmpOctets, n> strings{};
    std::string community = "tamarind";
    SnmpPdu pdu{};
    pdu.community = {static_cast<std::uint16_t>(community.size()), 0,
                     reinterpret_cast<std::uint8_t*>(community.data())};
    pdu.pduType = pduType;
    pdu.requestId = 200;
    pdu.varBindCount = n;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& c = cases[i];
      // Every binding gets a distinct name ending in its position plus one, so a reordering would
      // show.
      nameIds[i] = subids("1.3.6.1.2.1.25.3.2.1.3." + std::to_string(i + 1));
      names[i] = {static_cast<std::uint16_t>(nameIds[i].size()), 0, nameIds[i].data()};
      valueIds[i] = subids(c.oid);
      values[i] = {static_cast<std::uint16_t>(valueIds[i].size()), 0, valueIds[i].data()};
      strings[i] = {static_cast<std::uint16_t>(c.text.size()), 0,
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(c.text.data()))};
      auto& b = pdu.varBinds[i];
      b.oid = &names[i];
      // A GetRequest carries NULL for every value, so only its names and types are compared.
      b.type = pduType == kSnmpPduGetRequest ? kBerTagNull : c.type;
      b.intValue = c.intValue;
      b.octets = &strings[i];
      b.oidValue = &values[i];
    }
    // 1536 octets are enough for all fourteen bindings, the 200-octet string included.
    Octets out(1536);
    std::uint16_t outLength = 0;
    ASSERT_EQ(BerEncode(pdu, out, outLength), kBerStatusOk);
    out.resize(outLength);

    auto d = std::make_unique<Decoding>();
    ASSERT_EQ(d->decode(out), kBerStatusOk);
    EXPECT_EQ(d->pdu.version, 0);
    // The community comes back as a pointer and length, without a terminator, so it is read with
    // an explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->pdu.community.data), d->pdu.community.length), community);
    EXPECT_EQ(d->pdu.pduType, pduType);
    EXPECT_EQ(d->pdu.requestId, 200);
    ASSERT_EQ(d->pdu.varBindCount, static_cast<std::int64_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const auto& b = d->pdu.varBinds[i];
      EXPECT_EQ(dotted(*b.oid), "1.3.6.1.2.1.25.3.2.1.3." + std::to_string(i + 1));
      EXPECT_EQ(b.type, pdu.varBinds[i].type);
      if (pduType == kSnmpPduGetRequest) continue;
      const auto& c = cases[i];
      if (c.type == 0x04 || c.type == 0x40 || c.type == 0x44) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.octets->data), b.octets->length), c.text);
      } else if (c.type == 0x06) {
        EXPECT_EQ(dotted(*b.oidValue), c.oid);
      } else if (c.type != 0x05) {
        EXPECT_EQ(b.intValue, c.decodedInt);
      }
    }
  }
}

// --- Hostile input and short buffers ---

Octets sampleResponse() {
  // The same multi-type GetResponse as the last known message, reused as a long valid message with
  // 81 length forms.
  return hex(
      "30 81 C8 02 01 00 04 08 74 61 6D 61 72 69 6E 64 A2 81 B8 02 02 12 34 02 01 00 02 01 00 30 81 AB 30 10 06 0B"
      " 2B 06 01 02 01 19 03 02 01 05 01 02 01 02 30 10 06 08 2B 06 01 02 01 01 03 00 43 04 01 02 03 04 30 12 06 0A"
      " 2B 06 01 02 01 02 02 01 0A 01 41 04 80 00 00 00 30 13 06 08 2B 06 01 02 01 01 02 00 06 07 2B 06 01 04 01 95"
      " 0B 30 17 06 0F 2B 06 01 02 01 04 14 01 01 81 40 81 28 01 0A 40 04 C0 A8 01 0A 30 21 06 0B 2B 06 01 02 01 19"
      " 03 02 01 03 01 04 12 4C 61 73 65 72 20 50 72 69 6E 74 65 72 20 34 30 30 30 30 11 06 0C 2B 06 01 02 01 2B 0A"
      " 02 01 04 01 01 02 01 FB 30 0D 06 08 2B 06 01 02 01 01 07 00 42 01 48");
}

TEST(BerHostile, EveryTruncationIsRefused) {
  const Octets full = sampleResponse();
  auto d = std::make_unique<Decoding>();
  for (std::size_t size = 0; size < full.size(); ++size) {
    const Octets cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));  // exact heap block
    // Every length from 0 up to one short of the message must be refused; none may decode as a
    // shorter message.
    EXPECT_EQ(d->decode(cut), kBerStatusMalformed) << size;
  }
}

// Cut inside the list with the message, PDU and list lengths shrunk to match, so that only the
// bindings' own lengths reach past the datagram: a cut between bindings leaves a shorter valid
// message, any other cut is refused.
TEST(BerHostile, CutsInsideTheListDecodeOnlyAtBindingBoundaries) {
  const Octets full = sampleResponse();
  const std::size_t boundaries[] = {32, 50, 68, 88, 109, 134, 169, 188};  // where each binding starts
  auto d = std::make_unique<Decoding>();
  for (std::size_t size = 32; size < full.size(); ++size) {
    SCOPED_TRACE(size);
    Octets cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    // Subtracting lost keeps each 81-form length equal to what remains. The message is 203 octets,
    // so at size 32 lost is 171 and the list length AB (171) drops to 0, an empty list.
    const auto lost = static_cast<std::uint8_t>(full.size() - size);
    cut[2] = static_cast<std::uint8_t>(full[2] - lost);    // message, 81 xx
    cut[18] = static_cast<std::uint8_t>(full[18] - lost);  // PDU, 81 xx
    cut[31] = static_cast<std::uint8_t>(full[31] - lost);  // list, 81 xx
    const auto* at = std::find(std::begin(boundaries), std::end(boundaries), size);
    if (at == std::end(boundaries)) {
      EXPECT_EQ(d->decode(cut), kBerStatusMalformed);
    } else {
      EXPECT_EQ(d->decode(cut), kBerStatusOk);
      // At the k-th boundary exactly k bindings remain: size 32 leaves none and size 50 leaves the
      // first.
      EXPECT_EQ(d->pdu.varBindCount, at - std::begin(boundaries));
    }
  }
}

TEST(BerHostile, TwentyBindingsFit) {
  auto d = std::make_unique<Decoding>();
  // The largest count accepted; a twenty-first binding gives TooManyBindings.
  ASSERT_EQ(d->decode(nullBindings(20)), kBerStatusOk);
  EXPECT_EQ(d->pdu.varBindCount, 20);
}

TEST(BerHostile, LongNameIsRefusedWhenItExceedsTheRoom) {
  std::vector<std::uint16_t> ids(300, 7);
  ids[0] = 1;
  ids[1] = 3;
  const oidm oid{300, 300, ids.data()};
  Octets name(400);
  BerCursor cursor{name.data(), name.data() + name.size()};
  ASSERT_EQ(BerEncOid(cursor, oid), kBerStatusOk);
  name.resize(static_cast<std::size_t>(cursor.pos - name.data()));
  // With the combined first octet, 298 single-octet sevens make 299 contents octets, which needs
  // the 82 length form.
  ASSERT_EQ(toHex(name.data(), 4), "06 82 01 2B");  // 299 contents octets
  const Octets message = response(tlv(0x30, name + hex("05 00")));

  // A room of 299 is one short of the 300 sub-identifiers, while a room of 300 decodes exactly.
  auto small = std::make_unique<Decoding>(299);
  EXPECT_EQ(BerDecodeReason(small->pdu, message, small->area), BerReason::IdentifierTooLong);
  auto exact = std::make_unique<Decoding>(300);
  ASSERT_EQ(exact->decode(message), kBerStatusOk);
  EXPECT_EQ(exact->names[0].count, 300);
}

struct AreaCase {
  std::size_t areaSize;
  std::size_t recordOffset;  // where the string records point, from the start of the area
  BerReason reason;
};

// Values "ab" and "cde" need 5 octets behind the records' position; the area sits inside a larger
// guarded buffer so that a write past it shows.
TEST(BerHostile, StringValuesNeverLeaveTheValueArea) {
  // The records start recordOffset octets into the area. At 0 the values need 5 octets and at 3
  // they need 8, so areas of 4 and 7 are one short. A record starting at 9, past an 8-octet area,
  // gives NoRecord.
  const AreaCase cases[] = {
      {5, 0, BerReason::Ok}, {4, 0, BerReason::ValueAreaFull}, {8, 3, BerReason::Ok}, {7, 3, BerReason::ValueAreaFull},
      {8, 9, BerReason::NoRecord},  // record outside the area
  };
  const std::string name(kSysName);
  const Octets message = response(hex("30 0E" + name + "04 02 61 62 30 0F" + name + "04 03 63 64 65"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.areaSize);
    auto d = std::make_unique<Decoding>();
    std::fill(d->area.begin(), d->area.end(), 0xEE);
    for (auto& s : d->strings) s.data = d->area.data() + c.recordOffset;
    // The span limits the decoder to areaSize octets, while the vector behind it stays larger and
    // filled with EE.
    EXPECT_EQ(BerDecodeReason(d->pdu, message, std::span(d->area.data(), c.areaSize)), c.reason);
    // Octets past areaSize must still be EE, even after a refused value.
    EXPECT_TRUE(std::all_of(d->area.begin() + static_cast<std::ptrdiff_t>(c.areaSize), d->area.end(),
                            [](std::uint8_t o) { return o == 0xEE; }));
  }
}

TEST(BerHostile, StringValuesBeyondFifteenHundredOctetsAreRefused) {
  const std::string name(kSysName);
  // Two 800-octet values do not fit the 1500-octet area together but each fits alone, so the first
  // is stored and counted and the second is refused.
  const Octets value = tlv(0x04, Octets(800, 'x'));
  const Octets binding = tlv(0x30, hex(name) + value);
  auto d = std::make_unique<Decoding>();
  EXPECT_EQ(BerDecodeReason(d->pdu, response(binding + binding), d->area), BerReason::ValueAreaFull);
  EXPECT_EQ(d->pdu.varBindCount, 1);
}

TEST(BerHostile, EncoderRefusesEveryBufferShorterThanTheMessage) {
  auto d = std::make_unique<Decoding>();
  const Octets message = sampleResponse();
  ASSERT_EQ(d->decode(message), kBerStatusOk);
  for (std::size_t size = 0; size <= message.size(); ++size) {
    Octets out(size);  // exact heap block
    std::uint16_t outLength = 0;
    const int status = BerEncode(d->pdu, out, outLength);
    // Sizes run up to the message length: every shorter buffer fails and the exact one succeeds.
    EXPECT_EQ(status, size == message.size() ? kBerStatusOk : kBerStatusMalformed) << size;
  }
}

TEST(BerHostile, EncoderRefusesRecordsItCannotRepresent) {
  std::uint16_t ids[] = {1, 3, 6};
  oidm name{3, 3, ids};
  SnmpPdu pdu{};
  // Every binding gets the same three-sub-identifier name with a NULL value, so each row below
  // changes one field only.
  for (auto& b : pdu.varBinds) {
    b.oid = &name;
    b.type = kBerTagNull;
  }
  Octets out(1536);
  std::uint16_t outLength = 0;
  // 21 bindings are refused and 20 accepted. After that come a null name, an OID value with a null
  // record, and a name of one sub-identifier, which BerEncOid alone already refuses.
  pdu.varBindCount = 21;
  EXPECT_EQ(BerEncode(pdu, out, outLength), kBerStatusMalformed);
  pdu.varBindCount = 20;
  EXPECT_EQ(BerEncode(pdu, out, outLength), kBerStatusOk);
  // Each broken field is restored before the next one is broken, so every refusal has a single
  // cause.
  pdu.varBinds[3].oid = nullptr;
  EXPECT_EQ(BerEncode(pdu, out, outLength), kBerStatusMalformed);
  pdu.varBinds[3].oid = &name;
  pdu.varBinds[5].type = kBerTagOid;
  pdu.varBinds[5].oidValue = nullptr;
  EXPECT_EQ(BerEncode(pdu, out, outLength), kBerStatusMalformed);
  pdu.varBinds[5].type = kBerTagNull;
  name.count = 1;
  EXPECT_EQ(BerEncode(pdu, out, outLength), kBerStatusMalformed);
}

}  // namespace
}  // namespace km
