// SNMP messages from the network: arbitrary datagrams through the decoder, and whatever it accepts
// back through the encoder. Input: name room, OID value room, then the datagram.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"

namespace {

constexpr std::size_t kValueAreaSize = 1500;

bool isStringType(std::int64_t type) { return type == 0x04 || type == 0x40 || type == 0x44; }
bool isIntegerType(std::int64_t type) { return type == 0x01 || type == 0x02 || (type >= 0x41 && type <= 0x43); }
bool hasValueElement(std::int64_t type) {
  return isStringType(type) || isIntegerType(type) || type == 0x05 || type == 0x06;
}

bool sameOid(const km::oidm& a, const km::oidm& b) {
  return a.count == b.count && (a.count == 0 || std::memcmp(a.subids, b.subids, a.count * sizeof *a.subids) == 0);
}

// Header integers are read unsigned and written from their low 32 bits as signed, so only values
// below 2^31 come back unchanged.
bool sameHeaderInteger(std::int64_t a, std::int64_t b) { return a >= 0x80000000 || a == b; }

// Decodes the re-encoded message into records of its own and checks that it says the same.
void checkRoundTrip(const km::SnmpPdu& first, std::span<const std::uint8_t> encoded) {
  for (std::int64_t i = 0; i < first.varBindCount; ++i) {
    if (!hasValueElement(first.varBinds[i].type)) return;  // such a binding is not written back
  }
  static std::array<std::array<std::uint16_t, 256>, km::kSnmpMaxVarBinds> nameIds;
  static std::array<std::array<std::uint16_t, 256>, km::kSnmpMaxVarBinds> valueIds;
  static std::array<std::uint8_t, kValueAreaSize> area;
  std::array<km::oidm, km::kSnmpMaxVarBinds> names{};
  std::array<km::oidm, km::kSnmpMaxVarBinds> values{};
  std::array<km::SnmpOctets, km::kSnmpMaxVarBinds> strings{};
  km::SnmpPdu second{};
  for (std::size_t i = 0; i < km::kSnmpMaxVarBinds; ++i) {
    names[i] = {256, 256, nameIds[i].data()};
    values[i] = {256, 256, valueIds[i].data()};
    strings[i] = {kValueAreaSize, kValueAreaSize, area.data()};
    second.varBinds[i].oid = &names[i];
    second.varBinds[i].oidValue = &values[i];
    second.varBinds[i].octets = &strings[i];
  }
  if (km::BerDecode(second, encoded, area) != km::kBerStatusOk) __builtin_trap();
  if (second.version != first.version || second.pduType != first.pduType ||
      second.varBindCount != first.varBindCount || second.community.length != first.community.length ||
      (first.community.length > 0 &&
       std::memcmp(second.community.data, first.community.data, first.community.length) != 0) ||
      !sameHeaderInteger(first.requestId, second.requestId) ||
      !sameHeaderInteger(first.errorStatus, second.errorStatus) ||
      !sameHeaderInteger(first.errorIndex, second.errorIndex)) {
    __builtin_trap();
  }
  for (std::int64_t i = 0; i < first.varBindCount; ++i) {
    const km::SnmpVarBind& a = first.varBinds[i];
    const km::SnmpVarBind& b = second.varBinds[i];
    if (a.type != b.type || !sameOid(*a.oid, *b.oid)) __builtin_trap();
    if (isIntegerType(a.type) && a.intValue != b.intValue) __builtin_trap();
    if (a.type == 0x06 && !sameOid(*a.oidValue, *b.oidValue)) __builtin_trap();
    if (isStringType(a.type) &&
        (a.octets->length != b.octets->length ||
         (a.octets->length > 0 && std::memcmp(a.octets->data, b.octets->data, a.octets->length) != 0))) {
      __builtin_trap();
    }
  }
}

// A message refused because an identifier did not fit its record is otherwise sound as far as the
// decoder read: with the largest room it must not be refused for that reason.
void checkRoomDecides(std::span<const std::uint8_t> datagram) {
  static std::array<std::array<std::uint16_t, 0xFFFF>, km::kSnmpMaxVarBinds> nameIds;
  static std::array<std::array<std::uint16_t, 0xFFFF>, km::kSnmpMaxVarBinds> valueIds;
  static std::array<std::uint8_t, kValueAreaSize> area;
  std::array<km::oidm, km::kSnmpMaxVarBinds> names{};
  std::array<km::oidm, km::kSnmpMaxVarBinds> values{};
  std::array<km::SnmpOctets, km::kSnmpMaxVarBinds> strings{};
  km::SnmpPdu roomy{};
  for (std::size_t i = 0; i < km::kSnmpMaxVarBinds; ++i) {
    names[i] = {0xFFFF, 0xFFFF, nameIds[i].data()};
    values[i] = {0xFFFF, 0xFFFF, valueIds[i].data()};
    strings[i] = {kValueAreaSize, kValueAreaSize, area.data()};
    roomy.varBinds[i].oid = &names[i];
    roomy.varBinds[i].oidValue = &values[i];
    roomy.varBinds[i].octets = &strings[i];
  }
  if (km::BerDecodeReason(roomy, datagram, area) == km::BerReason::IdentifierTooLong) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t nameRoom = data[0];
  const std::uint16_t valueRoom = data[1];
  // Every buffer the decoder reads or writes is an exact-sized heap block, so any overrun shows.
  const std::size_t length = size - 2;
  const std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[length]);
  std::memcpy(message.get(), data + 2, length);
  const std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[kValueAreaSize]);
  std::array<std::unique_ptr<std::uint16_t[]>, km::kSnmpMaxVarBinds> nameIds;
  std::array<std::unique_ptr<std::uint16_t[]>, km::kSnmpMaxVarBinds> valueIds;
  std::array<km::oidm, km::kSnmpMaxVarBinds> names{};
  std::array<km::oidm, km::kSnmpMaxVarBinds> values{};
  std::array<km::SnmpOctets, km::kSnmpMaxVarBinds> strings{};
  km::SnmpPdu pdu{};
  for (std::size_t i = 0; i < km::kSnmpMaxVarBinds; ++i) {
    nameIds[i].reset(new std::uint16_t[nameRoom]);
    valueIds[i].reset(new std::uint16_t[valueRoom]);
    names[i] = {nameRoom, nameRoom, nameIds[i].get()};
    values[i] = {valueRoom, valueRoom, valueIds[i].get()};
    strings[i] = {kValueAreaSize, kValueAreaSize, area.get()};
    pdu.varBinds[i].oid = &names[i];
    pdu.varBinds[i].oidValue = &values[i];
    pdu.varBinds[i].octets = &strings[i];
  }
  const std::span<const std::uint8_t> datagram(message.get(), length);
  const km::BerReason reason = km::BerDecodeReason(pdu, datagram, std::span(area.get(), kValueAreaSize));
  if (reason == km::BerReason::IdentifierTooLong) checkRoomDecides(datagram);
  if (reason != km::BerReason::Ok) return 0;
  if (pdu.varBindCount < 0 || pdu.varBindCount > static_cast<std::int64_t>(km::kSnmpMaxVarBinds)) __builtin_trap();

  // Re-encode: first with room to spare to learn the size, then into exactly that many octets
  // (same octets) and into one fewer (refused).
  static std::array<std::uint8_t, 65535> spacious;
  std::uint16_t encodedLength = 0;
  if (km::BerEncode(pdu, spacious, encodedLength) != km::kBerStatusOk) return 0;
  if (encodedLength == 0) __builtin_trap();
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[encodedLength]);
  std::uint16_t exactLength = 0;
  if (km::BerEncode(pdu, std::span(exact.get(), encodedLength), exactLength) != km::kBerStatusOk ||
      exactLength != encodedLength || std::memcmp(exact.get(), spacious.data(), encodedLength) != 0) {
    __builtin_trap();
  }
  const std::unique_ptr<std::uint8_t[]> tooShort(new std::uint8_t[encodedLength - 1u]);
  std::uint16_t shortLength = 0;
  if (km::BerEncode(pdu, std::span(tooShort.get(), encodedLength - 1u), shortLength) != km::kBerStatusMalformed) {
    __builtin_trap();
  }
  checkRoundTrip(pdu, std::span<const std::uint8_t>(exact.get(), encodedLength));
  return 0;
}
