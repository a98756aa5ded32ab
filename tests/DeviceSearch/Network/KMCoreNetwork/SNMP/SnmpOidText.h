#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPOidText.h"

namespace km::test {

// The sub-identifiers of dotted text, read by the library's parser; empty when it refuses the text.
inline std::vector<std::uint16_t> subids(std::string_view dotted) {
  std::array<std::uint16_t, 512> room{};
  std::size_t count = 0;
  if (SnmpParseOidText(dotted, room, count) != SnmpOidTextResult::Ok) return {};
  return {room.begin(), room.begin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace km::test
