#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace km {

// A range of IPv4 addresses asked one by one, for devices on subnets that no multicast or broadcast
// reaches. IPv6 is refused: a /64 cannot be asked address by address.
struct KMAddressRange {
  std::uint32_t first = 0;  // host order
  std::uint32_t last = 0;   // inclusive

  std::size_t size() const { return static_cast<std::size_t>(last - first) + 1; }
  // Dotted-quad text of each address, first to last.
  std::vector<std::string> addresses() const;
  bool operator==(const KMAddressRange&) const = default;
};

// A range larger than this is refused: asked at the sweep's rate it would outlast any search.
inline constexpr std::size_t kKMMaxRangeAddresses = 1024;

enum class KMRangeError {
  None,
  Empty,         // nothing given
  BadAddress,    // a side is not a dotted-quad IPv4 address
  IPv6,          // an IPv6 address or prefix
  BadPrefix,     // a prefix length that is not 0 to 32
  Reversed,      // the last address comes before the first
  TooLarge,      // more than kKMMaxRangeAddresses addresses
  NotUnicast,    // reaches into 0.0.0.0/8, multicast, reserved or broadcast addresses
};
// "empty", "bad-address", "ipv6", "bad-prefix", "reversed", "too-large", "not-unicast"; "" for None.
const char* KMRangeErrorWord(KMRangeError error);
// For people, in English, naming the limit where there is one.
std::string KMRangeErrorText(KMRangeError error);

struct KMRangeParse {
  KMAddressRange range;
  KMRangeError error = KMRangeError::None;
  bool ok() const { return error == KMRangeError::None; }
};

// "10.1.2.0/24" (a CIDR block less its network and broadcast addresses; /31 and /32 keep all, RFC
// 3021; host bits are masked off), "10.1.2.10-10.1.2.60", or "10.1.2.10-60" (the last octet of the
// end). Blanks around the parts are allowed.
KMRangeParse KMParseAddressRange(std::string_view text);

// Whether text names a range rather than one host: a '/' or two IPv4 addresses joined by '-'. No
// host name has either.
bool KMLooksLikeAddressRange(std::string_view text);

}  // namespace km
