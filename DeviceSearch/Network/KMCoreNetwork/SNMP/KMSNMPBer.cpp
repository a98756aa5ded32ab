#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPBer.h"

#include <cstring>

namespace km {
namespace {

constexpr std::size_t kMaxLength = 0xFFFF;  // the longest definite length this codec writes or reads

// Octets and sub-identifiers as vectors of 4 and 8 (GCC and Clang): converting one into the other
// takes a few instructions where a loop takes two or three per element.
using Octets4 = std::uint8_t __attribute__((vector_size(4)));
using Octets8 = std::uint8_t __attribute__((vector_size(8)));
using Subids4 = std::uint16_t __attribute__((vector_size(8)));
using Subids8 = std::uint16_t __attribute__((vector_size(16)));

template <typename To, typename From>
To kmLoad(const From* from) {
  To value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

// Calls block8(i) or block4(i) for blocks that cover [0, n), or one(i) for each element when n is
// below 4. The last block ends at n and may overlap the one before, so that no loop runs a number
// of times that varies from name to name: its mispredicted exit costs more than the copying.
template <typename Block8, typename Block4, typename One>
[[gnu::always_inline]] inline void kmForBlocks(std::size_t n, Block8 block8, Block4 block4, One one) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) block8(i);
    block8(n - 8);
  } else if (n >= 4) {
    block4(0);
    block4(n - 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) one(i);
  }
}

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

// The element encoders are split into sizes and writers. The writers ("Put") do not check room: the
// public functions check it per element. Public functions are thin wrappers because calls between
// exported functions of a shared library go through the PLT and are never inlined.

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

// BerEncode writes backwards, from the end of the buffer down: every element's length is known
// by the time its header goes in front of it, so the message takes one pass and is then moved to
// the start. Each writer puts its octets just below `q` and moves `q` down to them, or fails
// without writing when fewer octets than it needs lie between `begin` and `q`.
struct BackWriter {
  std::uint8_t* begin;
  std::uint8_t* q;

  bool fits(std::size_t octets) const { return static_cast<std::size_t>(q - begin) >= octets; }

  // Tag and length in front of the `length` contents octets just written.
  bool header(std::uint8_t tag, std::size_t length) {
    if (length > kMaxLength || !fits(1 + kmLengthOctets(length))) return false;
    *--q = static_cast<std::uint8_t>(length);
    if (length >= 0x100) {
      *--q = static_cast<std::uint8_t>(length >> 8);
      *--q = 0x82;
    } else if (length >= 0x80) {
      *--q = 0x81;
    }
    *--q = tag;
    return true;
  }

  bool integer(std::int64_t value, std::uint8_t tag) {
    const auto v = static_cast<std::uint32_t>(kmLow32(value));
    const std::size_t n = kmIntegerOctets(kmLow32(value));
    if (!fits(2 + n)) return false;
    for (std::size_t i = 0; i < n; ++i) *--q = static_cast<std::uint8_t>(v >> (8 * i));
    *--q = static_cast<std::uint8_t>(n);
    *--q = tag;
    return true;
  }

  bool string(const SnmpOctets* octets, std::uint8_t tag) {
    if (octets == nullptr || (octets->length > 0 && octets->data == nullptr)) return false;
    if (!fits(octets->length)) return false;
    q -= octets->length;
    if (octets->length > 0) std::memcpy(q, octets->data, octets->length);
    return header(tag, octets->length);
  }

  bool oid(const oidm* oid) {
    if (oid == nullptr || oid->count < 2 || oid->subids == nullptr) return false;
    // Locals: stores through the octet pointer may alias the record, which would reload it per octet.
    const std::size_t count = oid->count;
    const std::uint16_t* const ids = oid->subids;
    std::uint8_t* const end = q;
    // Most names have no sub-identifier above 127: one octet each, a narrowing copy that also
    // collects the bits that would make one larger (four 16-bit lanes to a word).
    bool small = false;
    const std::size_t n = count - 2;
    if (fits(n + 1)) {
      const std::uint16_t* const rest = ids + 2;
      std::uint8_t* const to = q - n;
      std::uint64_t any = 0;
      kmForBlocks(
          n,
          [&](std::size_t i) {
            const auto wide = kmLoad<Subids8>(rest + i);
            any |= kmLoad<std::uint64_t>(rest + i) | kmLoad<std::uint64_t>(rest + i + 4);
            const Octets8 narrow = __builtin_convertvector(wide, Octets8);
            std::memcpy(to + i, &narrow, sizeof narrow);
          },
          [&](std::size_t i) {
            const auto wide = kmLoad<Subids4>(rest + i);
            any |= kmLoad<std::uint64_t>(rest + i);
            const Octets4 narrow = __builtin_convertvector(wide, Octets4);
            std::memcpy(to + i, &narrow, sizeof narrow);
          },
          [&](std::size_t i) {
            any |= rest[i];
            to[i] = static_cast<std::uint8_t>(rest[i]);
          });
      small = (any & 0xFF80FF80FF80FF80u) == 0;
      if (small) q = to;
    }
    if (!small) {
      // Base 128, most significant group first (X.690 8.19.2), so written last.
      std::size_t contents = 1;
      for (std::size_t i = 2; i < count; ++i) contents += 1 + (ids[i] >= 0x80) + (ids[i] >= 0x4000);
      if (!fits(contents)) return false;
      for (std::size_t i = count; i-- > 2;) {
        const std::uint16_t s = ids[i];
        *--q = static_cast<std::uint8_t>(s & 0x7F);
        if (s >= 0x80) *--q = static_cast<std::uint8_t>(0x80 | ((s >> 7) & 0x7F));
        if (s >= 0x4000) *--q = static_cast<std::uint8_t>(0x80 | (s >> 14));
      }
    }
    // X.690 8.19.4: the first two arcs share one octet, here computed in 8 bits from their low octets.
    *--q = static_cast<std::uint8_t>(static_cast<std::uint8_t>(ids[0]) * 40 + static_cast<std::uint8_t>(ids[1]));
    return header(kBerTagOid, static_cast<std::size_t>(end - q));
  }

  // A binding's value element; nothing for a type outside the table.
  bool value(const SnmpVarBind& binding) {
    const auto tag = static_cast<std::uint8_t>(binding.type);
    switch (kmValueKind(binding.type)) {
      case ValueKind::Integer:
        return integer(binding.intValue, tag);
      case ValueKind::String:
        return string(binding.octets, tag);
      case ValueKind::Null:
        return header(kBerTagNull, 0);
      case ValueKind::Oid:
        return oid(binding.oidValue);
      case ValueKind::None:
        break;
    }
    return true;
  }
};

// The decoders below take cursors with pos <= end only: the public functions pass any other as an
// empty one (kmOnReadable), which spares every step a check for null.
inline std::size_t kmLeft(const BerConstCursor& cursor) { return static_cast<std::size_t>(cursor.end - cursor.pos); }

template <typename Step>
BerReason kmOnReadable(BerConstCursor& cursor, Step step) {
  BerConstCursor readable = kmRoom(cursor) > 0 ? cursor : BerConstCursor{cursor.pos, cursor.pos};
  const BerReason reason = step(readable);
  cursor.pos = readable.pos;
  return reason;
}

[[gnu::always_inline]] inline BerReason kmDecTag(BerConstCursor& cursor, std::uint8_t& tag) {
  if (kmLeft(cursor) < 1) return BerReason::Truncated;
  // X.690 8.1.2.4: low five bits all ones announce further tag octets; not used by SNMPv1.
  if ((*cursor.pos & 0x1F) == 0x1F) return BerReason::HighTagNumber;
  tag = *cursor.pos++;
  return BerReason::Ok;
}

[[gnu::always_inline]] inline BerReason kmDecLen(BerConstCursor& cursor, std::uint16_t& length) {
  const std::size_t room = kmLeft(cursor);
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
[[gnu::always_inline]] inline BerReason kmDecInteger(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length, bool signExtend) {
  if (length > kmLeft(cursor)) return BerReason::Truncated;
  if (length == 0 || length > 4) return BerReason::BadInteger;
  const std::uint8_t* const p = cursor.pos;
  std::uint32_t v = 0;
  if (kmLeft(cursor) >= 4) {
    // Four octets read at once (compilers make this one load) and the extra ones shifted out: no
    // loop and no branch on the length, which varies from value to value.
    const std::uint32_t word = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    const unsigned shift = 32 - 8 * length;
    v = signExtend ? static_cast<std::uint32_t>(static_cast<std::int32_t>(word) >> shift) : word >> shift;
  } else {
    // Starting from all ones, the octets shifted in leave the sign extended above them.
    v = signExtend && (p[0] & 0x80) != 0 ? 0xFFFFFFFFu : 0;
    for (std::size_t i = 0; i < length; ++i) v = v << 8 | p[i];
  }
  cursor.pos += length;
  value = v;
  return BerReason::Ok;
}

// Counter32, Gauge32, TimeTicks: as an INTEGER value, or five octets with a leading 00 for the
// values from 2^31 that a conforming encoder writes that way.
[[gnu::always_inline]] inline BerReason kmDecUnsigned(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length) {
  if (length != 5) return kmDecInteger(cursor, value, length, true);
  if (length > kmLeft(cursor)) return BerReason::Truncated;
  if (cursor.pos[0] != 0) return BerReason::BadInteger;  // beyond 32 bits
  ++cursor.pos;
  return kmDecInteger(cursor, value, 4, false);
}

// Sub-identifiers in base 128 from p[1] on, after the first two (X.690 8.19.2); the general case of
// kmDecOid, kept out of line so that the usual one inlines small.
[[gnu::noinline]] BerReason kmDecSubids(const std::uint8_t* p, std::uint16_t length, oidm* oid, std::size_t room) {
  std::uint16_t* const ids = oid->subids;
  std::size_t n = 2;
  std::uint32_t accumulator = 0;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t octet = p[i];
    if ((octet & 0x80) != 0) {
      // Inside a sub-identifier the accumulator is at least 128, so zero means this is its first
      // octet: 0x80 there is a leading zero group, which lets one name be spelt many ways.
      if (octet == 0x80 && accumulator == 0) return BerReason::PaddedSubid;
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
  return BerReason::Ok;
}

[[gnu::always_inline]] inline BerReason kmDecOid(BerConstCursor& cursor, oidm* oid, std::uint16_t length) {
  if (oid == nullptr) return BerReason::NoRecord;
  if (length > kmLeft(cursor)) return BerReason::Truncated;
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
  // first / 40 by a multiply and shift, exact for every octet: GCC emits a slow divide here.
  const std::uint32_t first = p[0];
  if (first == 0x80) return BerReason::PaddedSubid;  // as for the later ones in kmDecSubids
  const std::uint32_t arc = (first * 1639u) >> 16;
  ids[0] = static_cast<std::uint16_t>(arc);
  ids[1] = static_cast<std::uint16_t>(first - arc * 40u);
  // Most identifiers have no sub-identifier above 127: one octet each, copied while looking for a
  // continuation bit; only when one is found are they decoded again in base 128.
  bool continued = true;
  if (length - 1u <= room - 2) {
    const std::uint8_t* const octets = p + 1;
    std::uint16_t* const rest = ids + 2;
    std::uint64_t any = 0;
    kmForBlocks(
        length - 1u,
        [&](std::size_t i) {
          const auto narrow = kmLoad<Octets8>(octets + i);
          any |= kmLoad<std::uint64_t>(octets + i);
          const Subids8 wide = __builtin_convertvector(narrow, Subids8);
          std::memcpy(rest + i, &wide, sizeof wide);
        },
        [&](std::size_t i) {
          // In the low half of an eight-octet vector: GCC widens those in fewer instructions.
          Octets8 narrow{};
          std::memcpy(&narrow, octets + i, 4);
          any |= kmLoad<std::uint32_t>(octets + i);
          const Subids8 wide = __builtin_convertvector(narrow, Subids8);
          std::memcpy(rest + i, &wide, 4 * sizeof *rest);
        },
        [&](std::size_t i) {
          rest[i] = octets[i];
          any |= octets[i];
        });
    continued = (any & 0x8080808080808080u) != 0;
    oid->count = static_cast<std::uint16_t>(length + 1);
  }
  if (continued) {
    if (const BerReason r = kmDecSubids(p, length, oid, room); r != BerReason::Ok) return r;
  }
  cursor.pos += length;
  return BerReason::Ok;
}

[[gnu::always_inline]] inline BerReason kmDecString(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length) {
  if (octets == nullptr) return BerReason::NoRecord;
  if (length > kmLeft(cursor)) return BerReason::Truncated;
  octets->length = length;
  if (length == 0) return BerReason::Ok;
  // The record type also carries writable values; this one refers to the received octets and is
  // only ever read.
  octets->data = const_cast<std::uint8_t*>(cursor.pos);
  cursor.pos += length;
  return BerReason::Ok;
}

[[gnu::always_inline]] inline BerReason kmDecStringValue(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length,
                                  std::size_t room) {
  if (octets == nullptr) return BerReason::NoRecord;
  if (length > kmLeft(cursor)) return BerReason::Truncated;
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
[[gnu::always_inline]] inline BerReason kmDecHeader(BerConstCursor& cursor, std::uint8_t expected, std::uint16_t& length) {
  // The usual case at once: the expected tag (never a high-tag-number one) and a short length.
  const std::size_t left = kmLeft(cursor);
  if (left >= 2 && cursor.pos[0] == expected && cursor.pos[1] < 0x80) {
    length = cursor.pos[1];
    cursor.pos += 2;
    return length > left - 2 ? BerReason::Truncated : BerReason::Ok;
  }
  std::uint8_t tag = 0;
  if (const BerReason r = kmDecTag(cursor, tag); r != BerReason::Ok) return r;
  if (tag != expected) return BerReason::UnexpectedTag;
  if (const BerReason r = kmDecLen(cursor, length); r != BerReason::Ok) return r;
  return length > kmLeft(cursor) ? BerReason::Truncated : BerReason::Ok;
}

// A binding's SEQUENCE header and its name's OBJECT IDENTIFIER header; `length` receives the
// name's. The usual case, both with short lengths, is one comparison of four octets.
[[gnu::always_inline]] inline BerReason kmDecBindingHeader(BerConstCursor& cursor, std::uint16_t& length) {
  const std::size_t left = kmLeft(cursor);
  if (left >= 4) {
    const std::uint8_t* const p = cursor.pos;
    const std::uint32_t word = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    if ((word & 0x80FF80FFu) == (kBerTagSequence | std::uint32_t{kBerTagOid} << 16)) {
      if (p[1] > left - 2 || p[3] > left - 4) return BerReason::Truncated;
      length = p[3];
      cursor.pos += 4;
      return BerReason::Ok;
    }
  }
  if (const BerReason r = kmDecHeader(cursor, kBerTagSequence, length); r != BerReason::Ok) return r;
  return kmDecHeader(cursor, kBerTagOid, length);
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

  BackWriter w{out.data(), out.data() + out.size()};
  std::uint8_t* const messageEnd = w.q;
  for (std::size_t i = count; i-- > 0;) {
    SnmpVarBind& binding = pdu.varBinds[i];
    std::uint8_t* const bindingEnd = w.q;
    if (!w.value(binding) || !w.oid(binding.oid)) return kBerStatusMalformed;
    const auto bindingLength = static_cast<std::size_t>(bindingEnd - w.q);
    if (!w.header(kBerTagSequence, bindingLength)) return kBerStatusMalformed;
    binding.encodedLength = static_cast<std::uint16_t>(bindingLength);
  }
  if (!w.header(kBerTagSequence, static_cast<std::size_t>(messageEnd - w.q)) ||
      !w.integer(pdu.errorIndex, kBerTagInteger) || !w.integer(pdu.errorStatus, kBerTagInteger) ||
      !w.integer(pdu.requestId, kBerTagInteger) ||
      !w.header(static_cast<std::uint8_t>(kBerTagPdu | pdu.pduType), static_cast<std::size_t>(messageEnd - w.q)) ||
      !w.string(&pdu.community, kBerTagOctetString) || !w.integer(pdu.version, kBerTagInteger) ||
      !w.header(kBerTagSequence, static_cast<std::size_t>(messageEnd - w.q))) {
    return kBerStatusMalformed;
  }
  const auto total = static_cast<std::size_t>(messageEnd - w.q);
  if (total > kMaxLength) return kBerStatusMalformed;
  std::memmove(out.data(), w.q, total);
  outLength = static_cast<std::uint16_t>(total);
  return kBerStatusOk;
}

int BerDecTag(BerConstCursor& cursor, std::uint8_t& tag) {
  return BerStatus(kmOnReadable(cursor, [&](BerConstCursor& c) { return kmDecTag(c, tag); }));
}
int BerDecLen(BerConstCursor& cursor, std::uint16_t& length) {
  return BerStatus(kmOnReadable(cursor, [&](BerConstCursor& c) { return kmDecLen(c, length); }));
}
int BerDecInteger(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length) {
  return BerStatus(kmOnReadable(cursor, [&](BerConstCursor& c) { return kmDecInteger(c, value, length, false); }));
}
int BerDecIntegerValue(BerConstCursor& cursor, std::int64_t& value, std::uint16_t length) {
  return BerStatus(kmOnReadable(cursor, [&](BerConstCursor& c) { return kmDecInteger(c, value, length, true); }));
}
int BerDecOid(BerConstCursor& cursor, oidm* oid, std::uint16_t length) {
  return BerStatus(BerDecOidReason(cursor, oid, length));
}
BerReason BerDecOidReason(BerConstCursor& cursor, oidm* oid, std::uint16_t length) {
  return kmOnReadable(cursor, [&](BerConstCursor& c) { return kmDecOid(c, oid, length); });
}
int BerDecString(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length) {
  return BerStatus(kmOnReadable(cursor, [&](BerConstCursor& c) { return kmDecString(c, octets, length); }));
}
int BerDecStringValue(BerConstCursor& cursor, SnmpOctets* octets, std::uint16_t length, std::size_t room) {
  return BerStatus(kmOnReadable(cursor, [&](BerConstCursor& c) { return kmDecStringValue(c, octets, length, room); }));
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
  if (length > kmLeft(c)) return BerReason::Truncated;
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
    KM_TRY(kmDecBindingHeader(c, length));
    KM_TRY(kmDecOid(c, binding.oid, length));
    binding.index = static_cast<std::uint32_t>(i);
    KM_TRY(kmDecTag(c, tag));
    binding.type = tag;
    KM_TRY(kmDecLen(c, length));
    if (length > kmLeft(c)) return BerReason::Truncated;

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
      // Anything but four octets is no IPv4 address; a caller would show it as one all the same.
      if (binding.type == kBerTagIpAddress && length != 4) return BerReason::BadIpAddress;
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
