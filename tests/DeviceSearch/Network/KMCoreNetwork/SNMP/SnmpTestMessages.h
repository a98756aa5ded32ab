#pragma once

// SNMP messages as the tests write and read them, hostile ones included: the builders of the
// scripted agents' answers, and the requests the agents saw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "SnmpOidText.h"

namespace km::test {

inline constexpr char kSysContact[] = "1.3.6.1.2.1.1.4.0";  // writable with the read-write communities
inline constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";
inline constexpr char kSysLocation[] = "1.3.6.1.2.1.1.6.0";
inline constexpr char kIfNumber[] = "1.3.6.1.2.1.2.1.0";  // an INTEGER
inline constexpr char kMissing[] = "1.3.6.1.2.1.1.99.0";  // noSuchName

using Octets = std::vector<std::uint8_t>;

inline std::string dotted(const oidm& oid) {
  std::string out;
  for (std::size_t i = 0; i < oid.count; ++i) out += (i > 0 ? "." : "") + std::to_string(oid.subids[i]);
  return out;
}

inline Octets tlv(std::uint8_t tag, const Octets& contents) {
  Octets out{tag};
  const std::size_t n = contents.size();
  if (n >= 0x100) {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8)});
  } else if (n >= 0x80) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

inline Octets operator+(Octets a, const Octets& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Octets integer(std::int64_t value, std::uint8_t tag = 0x02) {
  const auto v = static_cast<std::int32_t>(value);
  const std::size_t n = v >= -128 && v <= 127           ? 1
                        : v >= -32768 && v <= 32767       ? 2
                        : v >= -8388608 && v <= 8388607   ? 3
                                                          : 4;
  Octets contents;
  for (std::size_t i = n; i-- > 0;) contents.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  return tlv(tag, contents);
}

inline Octets octetString(std::string_view text, std::uint8_t tag = 0x04) { return tlv(tag, Octets(text.begin(), text.end())); }

inline Octets oid(const std::vector<std::uint16_t>& ids) {
  Octets contents{static_cast<std::uint8_t>(ids.at(0) * 40 + ids.at(1))};
  for (std::size_t i = 2; i < ids.size(); ++i) {
    const std::uint16_t s = ids[i];
    if (s >= 0x4000) contents.push_back(static_cast<std::uint8_t>(0x80 | (s >> 14)));
    if (s >= 0x80) contents.push_back(static_cast<std::uint8_t>(0x80 | ((s >> 7) & 0x7F)));
    contents.push_back(static_cast<std::uint8_t>(s & 0x7F));
  }
  return tlv(0x06, contents);
}

inline Octets binding(std::string_view name, const Octets& value) { return tlv(0x30, oid(subids(name)) + value); }

// A whole message around its bindings (each a finished binding element); version 0 is SNMPv1.
inline Octets message(std::int64_t requestId, const std::vector<Octets>& bindings, std::int64_t errorStatus = 0,
                      std::int64_t errorIndex = 0, std::uint8_t pduTag = 0xA2, std::string_view community = "public",
                      std::int64_t version = 0) {
  Octets list;
  for (const Octets& b : bindings) list = list + b;
  return tlv(0x30, integer(version) + octetString(community) +
                       tlv(pduTag, integer(requestId) + integer(errorStatus) + integer(errorIndex) + tlv(0x30, list)));
}

// A request as the scripted agent saw it.
struct SeenRequest {
  Octets octets;
  std::int64_t pduTag = -1;  // the PDU's tag octet
  std::int64_t requestId = -1;
  std::string community;
  std::vector<std::string> names;
  std::vector<std::int64_t> types;
  std::vector<std::string> strings;  // the value octets of string-typed bindings, else ""
  std::vector<std::int64_t> integers;
};

// The bindings of a well-behaved agent's answer: the request's names with these value elements.
inline std::vector<Octets> answerBindings(const SeenRequest& request, const std::vector<Octets>& values) {
  std::vector<Octets> bindings;
  for (std::size_t i = 0; i < request.names.size(); ++i) {
    bindings.push_back(binding(request.names[i], i < values.size() ? values[i] : Octets{0x05, 0x00}));
  }
  return bindings;
}

// The GetResponse a well-behaved agent gives: the request's id and names, with these value elements.
inline Octets answer(const SeenRequest& request, const std::vector<Octets>& values, std::int64_t errorStatus = 0,
                     std::int64_t errorIndex = 0) {
  return message(request.requestId, answerBindings(request, values), errorStatus, errorIndex);
}

// The same answer from an agent of another version: 1 is SNMPv2c, 3 SNMPv3.
inline Octets answerOfVersion(std::int64_t version, const SeenRequest& request, const std::vector<Octets>& values) {
  return message(request.requestId, answerBindings(request, values), 0, 0, 0xA2, "public", version);
}

inline std::optional<SeenRequest> readRequest(const Octets& octets) {
  SnmpPdu pdu{};
  SnmpWorkArea work;
  SnmpPrepareForAnswer(pdu, work);
  if (octets.size() < 2 || BerDecode(pdu, octets, work.values) != kBerStatusOk) return std::nullopt;
  SeenRequest seen;
  seen.octets = octets;
  // The PDU tag follows the version and community elements.
  const std::size_t at = (octets[1] & 0x80 ? 2 + (octets[1] & 0x7F) : 2) + 3 + 2 + pdu.community.length;
  seen.pduTag = at < octets.size() ? octets[at] : -1;
  seen.requestId = pdu.requestId;
  seen.community.assign(reinterpret_cast<const char*>(pdu.community.data), pdu.community.length);
  for (std::int64_t i = 0; i < pdu.varBindCount; ++i) {
    const SnmpVarBind& b = pdu.varBinds[i];
    seen.names.push_back(dotted(*b.oid));
    seen.types.push_back(b.type);
    const bool string = b.type == 0x04 || b.type == 0x40 || b.type == 0x44;
    seen.strings.emplace_back(string ? std::string(reinterpret_cast<const char*>(b.octets->data), b.octets->length)
                                     : std::string());
    seen.integers.push_back(b.intValue);
  }
  return seen;
}

// Names of a request's variables and room for them, for the engine's and the manager's records.
struct Names {
  std::vector<std::vector<std::uint16_t>> ids;
  std::vector<oidm> records;

  explicit Names(const std::vector<std::string_view>& dottedNames) {
    for (const auto name : dottedNames) ids.push_back(subids(name));
    for (auto& id : ids) {
      const auto count = static_cast<std::uint16_t>(id.size());
      records.push_back(oidm{count, count, id.data()});
    }
  }
};

}  // namespace km::test
