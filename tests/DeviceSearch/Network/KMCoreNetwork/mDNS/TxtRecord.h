#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/Value.h"

namespace km::test {

// A TXT record in wire form (RFC 6763 §6.1): each item behind its length byte.
inline Bytes txtRecord(std::initializer_list<std::string_view> items) {
  Bytes wire;
  for (const std::string_view item : items) {
    wire.push_back(static_cast<std::uint8_t>(item.size()));
    wire.insert(wire.end(), item.begin(), item.end());
  }
  return wire;
}

}  // namespace km::test
