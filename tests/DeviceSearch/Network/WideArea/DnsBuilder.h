#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceSearch/Network/WideArea/DnsMessage.h"

// DNS messages written by hand (RFC 1035 §4.1), well formed or not, for the readers' tests and the
// hostile responder.
namespace km::widearea::test {

inline void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// The uncompressed wire form of name.
inline Bytes wire(const DnsName& name) {
  Bytes out;
  for (const std::string& label : name) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
  return out;
}

// A compression pointer to offset.
inline Bytes pointer(std::size_t offset) {
  return {static_cast<std::uint8_t>(0xC0 | offset >> 8), static_cast<std::uint8_t>(offset)};
}

// A response's header and its one question; records are appended with record(). The question's
// name starts at offset 12, which pointer(12) names.
inline Bytes response(const DnsName& question, RecordType type, std::uint16_t answers, int rcode = 0,
                      std::uint16_t id = 0) {
  Bytes out;
  put16(out, id);
  put16(out, static_cast<std::uint16_t>(0x8180 | rcode));  // a response, recursion desired and available
  put16(out, 1);
  put16(out, answers);
  put16(out, 0);
  put16(out, 0);
  const Bytes name = wire(question);
  out.insert(out.end(), name.begin(), name.end());
  put16(out, static_cast<std::uint16_t>(type));
  put16(out, 1);
  return out;
}

inline void record(Bytes& out, const Bytes& owner, RecordType type, const Bytes& data) {
  out.insert(out.end(), owner.begin(), owner.end());
  put16(out, static_cast<std::uint16_t>(type));
  put16(out, 1);
  out.insert(out.end(), {0, 0, 0x0E, 0x10});  // TTL 3600
  put16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

inline Bytes srvData(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, const DnsName& target) {
  Bytes out;
  put16(out, priority);
  put16(out, weight);
  put16(out, port);
  const Bytes name = wire(target);
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// A TXT record's data of the given strings (RFC 6763 §6.1).
inline Bytes txtData(const std::vector<std::string>& strings) {
  Bytes out;
  for (const std::string& item : strings) {
    out.push_back(static_cast<std::uint8_t>(item.size()));
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

}  // namespace km::widearea::test
