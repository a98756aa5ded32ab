#pragma once

// SNMPv1 message codec in the Basic Encoding Rules (ITU-T X.690; message layout RFC 1157): single-
// octet tags, definite lengths up to 65535, INTEGERs of at most 32 bits, OCTET STRING, NULL,
// OBJECT IDENTIFIER with 16-bit sub-identifiers and the SNMP application types.
//
// Every function is stateless, allocates nothing and returns kBerStatusOk or kBerStatusMalformed;
// the *Reason variants say which rule refused the input.
// Octets are read and written through bounded cursors: a function that would read or write past
// `end` fails with kBerStatusMalformed instead, so received datagrams may hold anything.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace km {

inline constexpr int kBerStatusOk = 0;
inline constexpr int kBerStatusMalformed = 5;  // malformed, not representable, or out of room

// Tags of the value types (the `type` of a binding) and of the message structure.
inline constexpr std::uint8_t kBerTagBoolean = 0x01;  // carried like an INTEGER
inline constexpr std::uint8_t kBerTagInteger = 0x02;
inline constexpr std::uint8_t kBerTagOctetString = 0x04;
inline constexpr std::uint8_t kBerTagNull = 0x05;
inline constexpr std::uint8_t kBerTagOid = 0x06;
inline constexpr std::uint8_t kBerTagSequence = 0x30;
inline constexpr std::uint8_t kBerTagIpAddress = 0x40;
inline constexpr std::uint8_t kBerTagCounter32 = 0x41;
inline constexpr std::uint8_t kBerTagGauge32 = 0x42;
inline constexpr std::uint8_t kBerTagTimeTicks = 0x43;
inline constexpr std::uint8_t kBerTagOpaque = 0x44;
inline constexpr std::uint8_t kBerTagPdu = 0xA0;  // context-specific, constructed; OR the PDU number

// PDU numbers (`SnmpPdu::pduType`).
inline constexpr std::int64_t kSnmpPduGetRequest = 0;
inline constexpr std::int64_t kSnmpPduGetNextRequest = 1;
inline constexpr std::int64_t kSnmpPduGetResponse = 2;
inline constexpr std::int64_t kSnmpPduSetRequest = 3;

inline constexpr std::size_t kSnmpMaxVarBinds = 20;

// Why the codec refused its input. The first group is malformed octets; the second is a well-formed
// message that does not fit the caller's records.
enum class BerReason : std::uint8_t {
  Ok,
  Truncated,        // an element reaches past the octets given (or the output buffer)
  BadLength,        // indefinite or longer than two octets
  HighTagNumber,    // tag octet with all five low bits set (X.690 8.1.2.4)
  UnexpectedTag,    // another element than the message layout has at that place
  BadInteger,       // no octets, or more than the type allows
  SubidTooLarge,    // a sub-identifier above 65535
  UnfinishedSubid,  // the last octet of an OBJECT IDENTIFIER has its continuation bit set
  PaddedSubid,      // a sub-identifier whose first octet is 0x80, not the fewest octets (X.690 8.19.2)
  BadIpAddress,     // an IpAddress value of other than four octets (RFC 1155 3.2.3.2)
  NoRecord,         // a record or buffer the caller should have given is missing
  IdentifierTooLong,  // more sub-identifiers than the record's room
  TooManyBindings,    // more than 20 bindings
  ValueAreaFull,      // string values beyond the value area
};

// Status of a reason: kBerStatusOk for BerReason::Ok, else kBerStatusMalformed.
constexpr int BerStatus(BerReason reason) { return reason == BerReason::Ok ? kBerStatusOk : kBerStatusMalformed; }
// Whether the message was well formed but larger than the records it was decoded into.
constexpr bool BerTooLarge(BerReason reason) {
  return reason == BerReason::IdentifierTooLong || reason == BerReason::TooManyBindings ||
         reason == BerReason::ValueAreaFull;
}

// An object identifier. Decoding reads `count` as the room in `subids` and replaces it with the
// number of sub-identifiers stored. `size` mirrors `count` for the record's builder; the codec
// ignores it.
struct oidm {
  std::uint16_t count;
  std::uint16_t size;
  std::uint16_t* subids;  // not owned
};

// A string value. `capacity` is for the record's builder; the codec bounds writes by the value
// area given to BerDecode instead.
struct SnmpOctets {
  std::uint16_t length;
  std::uint16_t capacity;
  std::uint8_t* data;  // not owned
};

struct SnmpVarBind {
  std::int64_t type;  // one-octet BER tag of the value
  oidm* oid;          // name
  std::int64_t intValue;  // integer-like types; decoded as the 32-bit pattern, upper half zero
  SnmpOctets* octets;     // string-like types
  oidm* oidValue;         // OBJECT IDENTIFIER values
  std::uint16_t encodedLength;  // written by BerEncode: contents length of the binding SEQUENCE
  std::uint32_t index;          // written by BerDecode: position in the decoded message
};

struct SnmpPdu {
  std::int64_t version;  // 0: SNMPv1
  SnmpOctets community;  // after decoding, `data` points into the received octets: read-only
  std::int64_t pduType;
  std::int64_t requestId;
  std::int64_t errorStatus;
  std::int64_t errorIndex;
  std::int64_t varBindCount;
  std::array<SnmpVarBind, kSnmpMaxVarBinds> varBinds;
};

// A bounded position in a buffer: functions advance `pos` past what they read or write and never
// touch [end, ...).
template <typename Octet>
struct BerCursorOf {
  Octet* pos;
  Octet* end;
};
using BerCursor = BerCursorOf<std::uint8_t>;             // writing
using BerConstCursor = BerCursorOf<const std::uint8_t>;  // reading

// Encoding. Each writes at the cursor, or nothing at all when the octets do not fit.
int BerEncTag(BerCursor& cursor, std::uint8_t tag);
int BerEncLen(BerCursor& cursor, std::uint16_t length);  // 1, 2 (0x81 n) or 3 (0x82 hi lo) octets
int BerEncNull(BerCursor& cursor);                       // 05 00
// Tag, length and the fewest two's-complement octets (1 to 4) of the low 32 bits of value.
int BerEncInteger(BerCursor& cursor, std::int64_t value, std::uint8_t tag);
// Exactly the same octets as BerEncInteger (its twin for measuring by writing to scratch).
int BerEncIntegerLeng(BerCursor& cursor, std::int64_t value, std::uint8_t tag);
// Tag, length, then `length` octets of `data` (which may be null only when `length` is 0).
int BerEncString(BerCursor& cursor, const SnmpOctets& octets, std::uint8_t tag);
// A whole OBJECT IDENTIFIER element; fails for fewer than 2 sub-identifiers.
int BerEncOid(BerCursor& cursor, const oidm& oid);
// The whole message from the start of `out`; `outLength` receives its size. Fails when a name or
// OBJECT IDENTIFIER value cannot be encoded, when `varBindCount` is outside 0..20, `version` outside
// -128..127 or `pduType` outside 0..30, or when the message does not fit `out`; after a failure
// the end of `out` may hold part of the message.
int BerEncode(SnmpPdu& pdu, std::span<std::uint8_t> out, std::uint16_t& outLength);

// Decoding. Each reads at the cursor; `length` is the contents length read before, and fails when
// it reaches past `end`.
int BerDecTag(BerConstCursor& cursor, std::uint8_t& tag);  // refuses the high-tag-number form
int BerDecLen(BerConstCursor& cursor, std::uint16_t& length);  // refuses 0x80 and 0x83..0xFF
// 1 to 4 octets, unsigned, big-endian (message header fields).
int BerDecInteger(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length);
// 1 to 4 octets, sign-extended to 32 bits; the upper 32 bits of value are zero (binding values).
int BerDecIntegerValue(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length);
// OBJECT IDENTIFIER contents into `oid`, whose `count` is the room (at least 2 unless length is 0).
// Refuses a last sub-identifier left unfinished, and one whose first octet is 0x80.
int BerDecOid(BerConstCursor& cursor, oidm* oid, std::uint16_t length);
BerReason BerDecOidReason(BerConstCursor& cursor, oidm* oid, std::uint16_t length);
// Points `octets->data` at the contents in place (read-only) and skips them.
int BerDecString(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length);
// Copies the contents to `octets->data`; fails when length exceeds `room`, the octets available
// there.
int BerDecStringValue(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length, std::size_t room);
// Decodes one message. Before the call every binding's `oid` (and `oidValue` where an OBJECT
// IDENTIFIER value may come) points at a record whose `count` is its room, and every binding's
// `octets` points into `valueArea`, normally at its start; the string values of the message are
// placed one after another from there. Fails for any malformed element, any element that reaches
// past `message`, a string value that would not end inside `valueArea` (or a record outside it), and
// a 21st binding. After a failure the record is garbage. An IpAddress value must have four octets.
//
// Counter32, Gauge32 and TimeTicks values may also take the five-octet form 00 xx xx xx xx that
// X.690 8.3.2 requires for unsigned values from 2^31 (RFC 2578 7.1.6-8); every integer-like value
// lands in `intValue` as its 32-bit pattern with the upper half zero.
int BerDecode(SnmpPdu& pdu, std::span<const std::uint8_t> message, std::span<std::uint8_t> valueArea);
BerReason BerDecodeReason(SnmpPdu& pdu, std::span<const std::uint8_t> message, std::span<std::uint8_t> valueArea);

// Position-by-position comparison: -1 or 1 at the first difference; otherwise -1 when a is shorter
// than b and 0 when it is not (so 0 also means that b is a prefix of a).
int oid_cmp(const oidm& a, const oidm& b);

}  // namespace km
