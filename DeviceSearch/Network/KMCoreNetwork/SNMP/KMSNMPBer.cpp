#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPBer.h"

#include <cstring>

namespace km {
namespace {

constexpr std::size_t kMaxLength = 0xFFFF;  // the longest definite length this codec writes or reads

template <typename Octet>
std::size_t kmRoom(const BerCursorOf<Octet>& cursor) {
  return cursor.pos != nullptr && cursor.pos < cursor.end ? static_cast<std::size_t>(cursor.end - cursor.pos) : 0;
}

// Octets of a definite length in the short form or the 0x81 / 0x82 long forms (X.690 8.1.3).
constexpr std::size_t kmLengthOctets(std::size_t length) { return length < 0x80 ? 1 : length < 0x100 ? 2 : 3; }

constexpr std::int32_t kmLow32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Fewest two's-complement octets of v (X.690 8.3.2: no redundant leading 00 or FF octet).
constexpr std::size_t kmIntegerOctets(std::int32_t v) {
  if (v >= -128 && v <= 127) return 1;
  if (v >= -32768 && v <= 32767) return 2;
  if (v >= -8388608 && v <= 8388607) return 3;
  return 4;
}

constexpr std::size_t kmIntegerElementSize(std::int64_t value) { return 2 + kmIntegerOctets(kmLow32(value)); }

// Encoding is split into sizes and writers. The writers ("Put") do not check room: the public
// functions check it per element, BerEncode once for the whole message. Public functions are thin
// wrappers because calls between exported functions of a shared library go through the PLT and are
// never inlined.

inline void kmPutLength(std::uint8_t*& p, std::size_t length) {
  if (length >= 0x100) {
    *p++ = 0x82;
    *p++ = static_cast<std::uint8_t>(length >> 8);
  } else if (length >= 0x80) {
    *p++ = 0x81;
  }
  *p++ = static_cast<std::uint8_t>(length);
}

inline void kmPutInteger(std::uint8_t*& p, std::int64_t value, std::uint8_t tag) {
  const auto v = static_cast<std::uint32_t>(kmLow32(value));
  const std::size_t n = kmIntegerOctets(kmLow32(value));
  *p++ = tag;
  *p++ = static_cast<std::uint8_t>(n);
  for (std::size_t i = n; i-- > 0;) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void kmPutNull(std::uint8_t*& p) {
  *p++ = kBerTagNull;
  *p++ = 0x00;
}

// `data` may be null only for an empty value (checked by the callers).
inline void kmPutString(std::uint8_t*& p, const SnmpOctets& octets, std::uint8_t tag) {
  *p++ = tag;
  kmPutLength(p, octets.length);
  if (octets.length > 0) std::memcpy(p, octets.data, octets.length);
  p += octets.length;
}

inline std::size_t kmStringElementSize(const SnmpOctets& octets) {
  return 1 + kmLengthOctets(octets.length) + octets.length;
}

// Contents length of an OBJECT IDENTIFIER element: one octet for the first two sub-identifiers,
// then each in base 128 (X.690 8.19.2).
inline int kmOidContents(const oidm& oid, std::size_t& contents) {
  const std::size_t count = oid.count;
  const std::uint16_t* const ids = oid.subids;
  if (count < 2 || ids == nullptr) return kBerStatusMalformed;
  // Most names have no sub-identifier above 127: one octet each, found with a cheap OR.
  std::uint16_t any = 0;
  for (std::size_t i = 2; i < count; ++i) any |= ids[i];
  std::size_t n = count - 1;
  if (any >= 0x80) {
    for (std::size_t i = 2; i < count; ++i) n += (ids[i] >= 0x80) + (ids[i] >= 0x4000);
  }
  if (n > kMaxLength) return kBerStatusMalformed;
  contents = n;
  return kBerStatusOk;
}

// The length octets go in place at once since the contents length is known; the octets equal
// those of writing behind a one-octet length and moving up for the long form.
inline void kmPutOid(std::uint8_t*& p, const oidm& oid, std::size_t contents) {
  // Locals: stores through the octet pointer may alias the record, which would reload it per octet.
  const std::size_t count = oid.count;
  const std::uint16_t* const ids = oid.subids;
  std::uint8_t* q = p;
  *q++ = kBerTagOid;
  kmPutLength(q, contents);
  // X.690 8.19.4: the first two arcs share one octet, here computed in 8 bits from their low octets.
  *q++ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(ids[0]) * 40 + static_cast<std::uint8_t>(ids[1]));
  if (contents == count - 1) {
    // Every sub-identifier below 128, as in most names: one octet each, a plain narrowing copy.
    for (std::size_t i = 2; i < count; ++i) q[i - 2] = static_cast<std::uint8_t>(ids[i]);
    p = q + (count - 2);
    return;
  }
  for (std::size_t i = 2; i < count; ++i) {
    const std::uint16_t s = ids[i];
    if (s >= 0x80) {
      if (s >= 0x4000) *q++ = static_cast<std::uint8_t>(0x80 | (s >> 14));
      *q++ = static_cast<std::uint8_t>(0x80 | ((s >> 7) & 0x7F));
    }
    *q++ = static_cast<std::uint8_t>(s & 0x7F);
  }
  p = q;
}

// Value types by how their value element is written and read (the type table).
enum class ValueKind { None, Integer, String, Null, Oid };

inline ValueKind kmValueKind(std::int64_t type) {
  switch (type) {
    case kBerTagBoolean:
    case kBerTagInteger:
    case kBerTagCounter32:
    case kBerTagGauge32:
    case kBerTagTimeTicks:
      return ValueKind::Integer;
    case kBerTagOctetString:
    case kBerTagIpAddress:
    case kBerTagOpaque:
      return ValueKind::String;
    case kBerTagNull:
      return ValueKind::Null;
    case kBerTagOid:
      return ValueKind::Oid;
    default:
      return ValueKind::None;
  }
}

// Size of a binding's value element (none for a type outside the table); for an OBJECT IDENTIFIER
// value also its contents length.
inline int kmValueSize(const SnmpVarBind& binding, std::size_t& size, std::size_t& oidContents) {
  switch (kmValueKind(binding.type)) {
    case ValueKind::Integer:
      size = kmIntegerElementSize(binding.intValue);
      return kBerStatusOk;
    case ValueKind::String: {
      const SnmpOctets* octets = binding.octets;
      if (octets == nullptr || (octets->length > 0 && octets->data == nullptr)) return kBerStatusMalformed;
      size = kmStringElementSize(*octets);
      return kBerStatusOk;
    }
    case ValueKind::Null:
      size = 2;
      return kBerStatusOk;
    case ValueKind::Oid:
      if (binding.oidValue == nullptr || kmOidContents(*binding.oidValue, oidContents) != kBerStatusOk) {
        return kBerStatusMalformed;
      }
      size = 1 + kmLengthOctets(oidContents) + oidContents;
      return kBerStatusOk;
    case ValueKind::None:
      break;
  }
  size = 0;
  return kBerStatusOk;
}

inline void kmPutValue(std::uint8_t*& p, const SnmpVarBind& binding, std::size_t oidContents) {
  const auto tag = static_cast<std::uint8_t>(binding.type);
  switch (kmValueKind(binding.type)) {
    case ValueKind::Integer:
      kmPutInteger(p, binding.intValue, tag);
      break;
    case ValueKind::String:
      kmPutString(p, *binding.octets, tag);
      break;
    case ValueKind::Null:
      kmPutNull(p);
      break;
    case ValueKind::Oid:
      kmPutOid(p, *binding.oidValue, oidContents);
      break;
    case ValueKind::None:
      break;
  }
}

inline BerReason kmDecTag(BerConstCursor& cursor, std::uint8_t& tag) {
  if (kmRoom(cursor) < 1) return BerReason::Truncated;
  // X.690 8.1.2.4: low five bits all ones announce further tag octets; not used by SNMPv1.
  if ((*cursor.pos & 0x1F) == 0x1F) return BerReason::HighTagNumber;
  tag = *cursor.pos++;
  return BerReason::Ok;
}

inline BerReason kmDecLen(BerConstCursor& cursor, std::uint16_t& length) {
  const std::size_t room = kmRoom(cursor);
  if (room < 1) return BerReason::Truncated;
  const std::uint8_t* p = cursor.pos;
  if (p[0] < 0x80) {
    length = p[0];
    cursor.pos += 1;
    return BerReason::Ok;
  }
  // The indefinite form (0x80) and lengths of more than two octets are not used by SNMP here.
  if (p[0] != 0x81 && p[0] != 0x82) return BerReason::BadLength;
  const std::size_t octets = p[0] & 0x7F;
  if (room < 1 + octets) return BerReason::Truncated;
  length = octets == 1 ? p[1] : static_cast<std::uint16_t>(p[1] << 8 | p[2]);
  cursor.pos += 1 + octets;
  return BerReason::Ok;
}

// 1 to 4 big-endian octets; with signExtend a set top bit is extended to 32 bits.
inline BerReason kmDecInteger(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length, bool signExtend) {
  if (length > kmRoom(cursor)) return BerReason::Truncated;
  if (length == 0 || length > 4) return BerReason::BadInteger;
  // Starting from all ones, the octets shifted in leave the sign extended above them.
  std::uint32_t v = signExtend && (cursor.pos[0] & 0x80) != 0 ? 0xFFFFFFFFu : 0;
  for (std::size_t i = 0; i < length; ++i) v = v << 8 | cursor.pos[i];
  cursor.pos += length;
  value = v;
  return BerReason::Ok;
}

// Counter32, Gauge32, TimeTicks: as an INTEGER value, or five octets with a leading 00 for the
// values from 2^31 that a conforming encoder writes that way.
inline BerReason kmDecUnsigned(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length) {
  if (length != 5) return kmDecInteger(cursor, value, length, true);
  if (length > kmRoom(cursor)) return BerReason::Truncated;
  if (cursor.pos[0] != 0) return BerReason::BadInteger;  // beyond 32 bits
  ++cursor.pos;
  return kmDecInteger(cursor, value, 4, false);
}

inline BerReason kmDecOid(BerConstCursor& cursor, oidm* oid, std::uint16_t length) {
  if (oid == nullptr) return BerReason::NoRecord;
  if (length > kmRoom(cursor)) return BerReason::Truncated;
  if (length == 0) {
    oid->count = 0;
    return BerReason::Ok;
  }
  const std::size_t room = oid->count;
  if (oid->subids == nullptr) return BerReason::NoRecord;
  if (room < 2) return BerReason::IdentifierTooLong;
  const std::uint8_t* p = cursor.pos;
  std::uint16_t* const ids = oid->subids;
  // The first octet is split as 40 * X + Y with no special case for X = 2 (values of 80 and more).
  ids[0] = static_cast<std::uint16_t>(p[0] / 40);
  ids[1] = static_cast<std::uint16_t>(p[0] % 40);
  std::size_t n = 2;
  std::uint32_t accumulator = 0;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t octet = p[i];
    if ((octet & 0x80) != 0) {
      accumulator = (accumulator + (octet & 0x7Fu)) << 7;
      if (accumulator > 0xFFFF) return BerReason::SubidTooLarge;
    } else {
      if (n >= room) return BerReason::IdentifierTooLong;
      ids[n++] = static_cast<std::uint16_t>(accumulator + octet);
      accumulator = 0;
    }
  }
  // X.690 8.19.2: the last octet of every sub-identifier has bit 8 clear. Accepting a cut one
  // would compare a name the agent never sent as if it were the one asked for.
  if ((p[length - 1] & 0x80) != 0) return BerReason::UnfinishedSubid;
  oid->count = static_cast<std::uint16_t>(n);
  cursor.pos += length;
  return BerReason::Ok;
}

inline BerReason kmDecString(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length) {
  if (octets == nullptr) return BerReason::NoRecord;
  if (length > kmRoom(cursor)) return BerReason::Truncated;
  octets->length = length;
  if (length == 0) return BerReason::Ok;
  // The record type also carries writable values; this one refers to the received octets and is
  // only ever read.
  octets->data = const_cast<std::uint8_t*>(cursor.pos);
  cursor.pos += length;
  return BerReason::Ok;
}

inline BerReason kmDecStringValue(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length,
                                  std::size_t room) {
  if (octets == nullptr) return BerReason::NoRecord;
  if (length > kmRoom(cursor)) return BerReason::Truncated;
  if (length == 0) {
    octets->length = 0;
    return BerReason::Ok;
  }
  if (octets->data == nullptr) return BerReason::NoRecord;
  if (length > room) return BerReason::ValueAreaFull;
  std::memcpy(octets->data, cursor.pos, length);
  octets->length = length;
  cursor.pos += length;
  return BerReason::Ok;
}

// Reads a tag that must equal `expected` and a length that must lie within the datagram.
inline BerReason kmDecHeader(BerConstCursor& cursor, std::uint8_t expected, std::uint16_t& length) {
  std::uint8_t tag = 0;
  if (const BerReason r = kmDecTag(cursor, tag); r != BerReason::Ok) return r;
  if (tag != expected) return BerReason::UnexpectedTag;
  if (const BerReason r = kmDecLen(cursor, length); r != BerReason::Ok) return r;
  return length > kmRoom(cursor) ? BerReason::Truncated : BerReason::Ok;
}

// Moves a binding's string record forward by the octets already placed, as long as the record lies
// in the value area; `room` receives what is left behind it.
BerReason kmPlaceString(SnmpOctets* octets, std::span<std::uint8_t> area, std::size_t placed, std::size_t& room) {
  if (octets == nullptr || octets->data == nullptr) return BerReason::NoRecord;
  // Integer addresses: the record may point anywhere, and comparing unrelated pointers is undefined.
  const auto at = reinterpret_cast<std::uintptr_t>(octets->data);
  const auto base = reinterpret_cast<std::uintptr_t>(area.data());
  if (at < base || at - base > area.size()) return BerReason::NoRecord;
  const std::size_t start = at - base;
  if (placed > area.size() - start) return BerReason::ValueAreaFull;
  octets->data += placed;
  room = area.size() - start - placed;
  return BerReason::Ok;
}

}  // namespace

int BerEncTag(BerCursor& cursor, std::uint8_t tag) {
  if (kmRoom(cursor) < 1) return kBerStatusMalformed;
  *cursor.pos++ = tag;
  return kBerStatusOk;
}

int BerEncLen(BerCursor& cursor, std::uint16_t length) {
  if (kmRoom(cursor) < kmLengthOctets(length)) return kBerStatusMalformed;
  kmPutLength(cursor.pos, length);
  return kBerStatusOk;
}

int BerEncNull(BerCursor& cursor) {
  if (kmRoom(cursor) < 2) return kBerStatusMalformed;
  kmPutNull(cursor.pos);
  return kBerStatusOk;
}

int BerEncInteger(BerCursor& cursor, std::int64_t value, std::uint8_t tag) {
  if (kmRoom(cursor) < kmIntegerElementSize(value)) return kBerStatusMalformed;
  kmPutInteger(cursor.pos, value, tag);
  return kBerStatusOk;
}

int BerEncIntegerLeng(BerCursor& cursor, std::int64_t value, std::uint8_t tag) {
  return BerEncInteger(cursor, value, tag);
}

int BerEncString(BerCursor& cursor, const SnmpOctets& octets, std::uint8_t tag) {
  if (octets.length > 0 && octets.data == nullptr) return kBerStatusMalformed;
  if (kmRoom(cursor) < kmStringElementSize(octets)) return kBerStatusMalformed;
  kmPutString(cursor.pos, octets, tag);
  return kBerStatusOk;
}

int BerEncOid(BerCursor& cursor, const oidm& oid) {
  std::size_t contents = 0;
  if (kmOidContents(oid, contents) != kBerStatusOk) return kBerStatusMalformed;
  if (kmRoom(cursor) < 1 + kmLengthOctets(contents) + contents) return kBerStatusMalformed;
  kmPutOid(cursor.pos, oid, contents);
  return kBerStatusOk;
}

int BerEncode(SnmpPdu& pdu, std::span<std::uint8_t> out, std::uint16_t& outLength) {
  if (pdu.varBindCount < 0 || pdu.varBindCount > static_cast<std::int64_t>(kSnmpMaxVarBinds)) {
    return kBerStatusMalformed;
  }
  // The version element is counted as three octets (02 01 vv).
  if (pdu.version < -128 || pdu.version > 127) return kBerStatusMalformed;
  // Tag 0xBF would be the high-tag-number form, which no decoder here reads back.
  if (pdu.pduType < 0 || pdu.pduType > 30) return kBerStatusMalformed;
  if (pdu.community.length > 0 && pdu.community.data == nullptr) return kBerStatusMalformed;
  const auto count = static_cast<std::size_t>(pdu.varBindCount);

  // Measuring pass: the size of each binding's name and value elements, computed rather than
  // written out, so that every length is known before the first octet is written and nothing needs
  // patching afterwards. The arrays stay uninitialised: entry i is set before it is read, and
  // clearing them costs a tenth of encoding a typical request.
  std::size_t nameContents[kSnmpMaxVarBinds];
  std::size_t valueContents[kSnmpMaxVarBinds];
  std::size_t listLength = 0;
  for (std::size_t i = 0; i < count; ++i) {
    SnmpVarBind& binding = pdu.varBinds[i];
    std::size_t valueSize = 0;
    if (binding.oid == nullptr || kmOidContents(*binding.oid, nameContents[i]) != kBerStatusOk ||
        kmValueSize(binding, valueSize, valueContents[i]) != kBerStatusOk) {
      return kBerStatusMalformed;
    }
    const std::size_t bindingLength = 1 + kmLengthOctets(nameContents[i]) + nameContents[i] + valueSize;
    if (bindingLength > kMaxLength) return kBerStatusMalformed;
    binding.encodedLength = static_cast<std::uint16_t>(bindingLength);
    listLength += 1 + kmLengthOctets(bindingLength) + bindingLength;
  }
  const std::size_t pduLength = kmIntegerElementSize(pdu.requestId) + kmIntegerElementSize(pdu.errorStatus) +
                                kmIntegerElementSize(pdu.errorIndex) + 1 + kmLengthOctets(listLength) + listLength;
  const std::size_t messageLength =
      3 + kmStringElementSize(pdu.community) + 1 + kmLengthOctets(pduLength) + pduLength;
  if (listLength > kMaxLength || pduLength > kMaxLength || messageLength > kMaxLength) return kBerStatusMalformed;
  const std::size_t total = 1 + kmLengthOctets(messageLength) + messageLength;
  if (total > out.size() || total > kMaxLength) return kBerStatusMalformed;

  // Writing pass: everything fits, as just measured.
  std::uint8_t* p = out.data();
  *p++ = kBerTagSequence;
  kmPutLength(p, messageLength);
  kmPutInteger(p, pdu.version, kBerTagInteger);
  kmPutString(p, pdu.community, kBerTagOctetString);
  *p++ = static_cast<std::uint8_t>(kBerTagPdu | pdu.pduType);
  kmPutLength(p, pduLength);
  kmPutInteger(p, pdu.requestId, kBerTagInteger);
  kmPutInteger(p, pdu.errorStatus, kBerTagInteger);
  kmPutInteger(p, pdu.errorIndex, kBerTagInteger);
  *p++ = kBerTagSequence;
  kmPutLength(p, listLength);
  for (std::size_t i = 0; i < count; ++i) {
    const SnmpVarBind& binding = pdu.varBinds[i];
    *p++ = kBerTagSequence;
    kmPutLength(p, binding.encodedLength);
    kmPutOid(p, *binding.oid, nameContents[i]);
    kmPutValue(p, binding, valueContents[i]);
  }
  outLength = static_cast<std::uint16_t>(p - out.data());
  return kBerStatusOk;
}

int BerDecTag(BerConstCursor& cursor, std::uint8_t& tag) { return BerStatus(kmDecTag(cursor, tag)); }
int BerDecLen(BerConstCursor& cursor, std::uint16_t& length) { return BerStatus(kmDecLen(cursor, length)); }
int BerDecInteger(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length) {
  return BerStatus(kmDecInteger(cursor, value, length, false));
}
int BerDecIntegerValue(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length) {
  return BerStatus(kmDecInteger(cursor, value, length, true));
}
int BerDecOid(BerConstCursor& cursor, oidm* oid, std::uint16_t length) {
  return BerStatus(kmDecOid(cursor, oid, length));
}
BerReason BerDecOidReason(BerConstCursor& cursor, oidm* oid, std::uint16_t length) {
  return kmDecOid(cursor, oid, length);
}
int BerDecString(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length) {
  return BerStatus(kmDecString(cursor, octets, length));
}
int BerDecStringValue(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length, std::size_t room) {
  return BerStatus(kmDecStringValue(cursor, octets, length, room));
}

int BerDecode(SnmpPdu& pdu, std::span<const std::uint8_t> message, std::span<std::uint8_t> valueArea) {
  return BerStatus(BerDecodeReason(pdu, message, valueArea));
}

BerReason BerDecodeReason(SnmpPdu& pdu, std::span<const std::uint8_t> message, std::span<std::uint8_t> valueArea) {
  pdu.varBindCount = 0;
  BerConstCursor c{message.data(), message.data() + message.size()};
  std::uint16_t length = 0;
  std::uint8_t tag = 0;
  BerReason r = BerReason::Ok;
// Every step either succeeds or ends decoding with its reason.
#define KM_TRY(step) \
  if ((r = (step)) != BerReason::Ok) return r

  KM_TRY(kmDecHeader(c, kBerTagSequence, length));
  KM_TRY(kmDecHeader(c, kBerTagInteger, length));
  KM_TRY(kmDecInteger(c, pdu.version, length, false));
  KM_TRY(kmDecHeader(c, kBerTagOctetString, length));
  KM_TRY(kmDecString(c, &pdu.community, length));
  // Any PDU tag is taken; its number is the low five bits, class and form are not checked.
  KM_TRY(kmDecTag(c, tag));
  pdu.pduType = tag & 0x1F;
  KM_TRY(kmDecLen(c, length));
  if (length > kmRoom(c)) return BerReason::Truncated;
  KM_TRY(kmDecHeader(c, kBerTagInteger, length));
  KM_TRY(kmDecInteger(c, pdu.requestId, length, false));
  KM_TRY(kmDecHeader(c, kBerTagInteger, length));
  KM_TRY(kmDecInteger(c, pdu.errorStatus, length, false));
  KM_TRY(kmDecHeader(c, kBerTagInteger, length));
  KM_TRY(kmDecInteger(c, pdu.errorIndex, length, false));
  KM_TRY(kmDecHeader(c, kBerTagSequence, length));
  if (length == 0) return BerReason::Ok;

  const std::uint8_t* const listEnd = c.pos + length;
  std::size_t placed = 0;  // string octets already copied into the value area
  for (std::size_t i = 0; c.pos < listEnd; ++i) {
    // The record has room for 20 bindings; a longer response is refused rather than cut short.
    if (i == kSnmpMaxVarBinds) return BerReason::TooManyBindings;
    SnmpVarBind& binding = pdu.varBinds[i];
    KM_TRY(kmDecHeader(c, kBerTagSequence, length));
    KM_TRY(kmDecHeader(c, kBerTagOid, length));
    KM_TRY(kmDecOid(c, binding.oid, length));
    binding.index = static_cast<std::uint32_t>(i);
    KM_TRY(kmDecTag(c, tag));
    binding.type = tag;
    KM_TRY(kmDecLen(c, length));
    if (length > kmRoom(c)) return BerReason::Truncated;

    const ValueKind kind = kmValueKind(binding.type);
    if (kind == ValueKind::Integer || kind == ValueKind::Oid) {
      if (kind == ValueKind::Oid) {
        KM_TRY(kmDecOid(c, binding.oidValue, length));
      } else if (binding.type == kBerTagCounter32 || binding.type == kBerTagGauge32 ||
                 binding.type == kBerTagTimeTicks) {
        KM_TRY(kmDecUnsigned(c, binding.intValue, length));
      } else {
        KM_TRY(kmDecInteger(c, binding.intValue, length, true));
      }
      if (binding.octets != nullptr) *binding.octets = SnmpOctets{0, 0, nullptr};
    } else if (kind == ValueKind::String) {
      std::size_t room = 0;
      KM_TRY(kmPlaceString(binding.octets, valueArea, placed, room));
      KM_TRY(kmDecStringValue(c, binding.octets, length, room));
      placed += length;
    }
    // Any other type, NULL included, is not read: an empty one (NULL, or an exception 0x80..0x82)
    // is passed over.
    ++pdu.varBindCount;
  }
#undef KM_TRY
  return BerReason::Ok;
}

int oid_cmp(const oidm& a, const oidm& b) {
  const std::size_t na = a.subids != nullptr ? a.count : 0;
  const std::size_t nb = b.subids != nullptr ? b.count : 0;
  const std::size_t n = na < nb ? na : nb;
  for (std::size_t i = 0; i < n; ++i) {
    if (a.subids[i] != b.subids[i]) return a.subids[i] < b.subids[i] ? -1 : 1;
  }
  return na < nb ? -1 : 0;
}

}  // namespace km
