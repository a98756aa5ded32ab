/*
 * Tests KMParseAddressRange, which reads an IPv4 CIDR block, a span or a single address and
 * returns either a range or a KMRangeError. The table is walked once. Each refusal must also have
 * a non-empty KMRangeErrorText. Each accepted range must list exactly size addresses, from first
 * to last, and must agree with range.size(). Further tests check that the TooLarge text names the
 * limit and that KMLooksLikeAddressRange tells range-shaped text apart from host names.
 */
#include "DeviceSearch/Network/Range/KMAddressRange.h"

#include <gtest/gtest.h>

namespace km {
namespace {

// first, last and size are read only when error is None.
struct RangeCase {
  const char* text;
  KMRangeError error;
  const char* first;  // for a range read
  const char* last;
  std::size_t size;
};

const RangeCase kCases[] = {
    // CIDR blocks: the network and broadcast addresses left out, host bits masked off.
    {"10.1.2.0/24", KMRangeError::None, "10.1.2.1", "10.1.2.254", 254},
    {"10.1.2.77/24", KMRangeError::None, "10.1.2.1", "10.1.2.254", 254},
    {" 203.0.113.0 / 28 ", KMRangeError::None, "203.0.113.1", "203.0.113.14", 14},
    {"10.0.0.0/22", KMRangeError::None, "10.0.0.1", "10.0.3.254", 1022},
    {"10.1.2.4/31", KMRangeError::None, "10.1.2.4", "10.1.2.5", 2},
    {"10.1.2.9/32", KMRangeError::None, "10.1.2.9", "10.1.2.9", 1},
    // Spans, the end in full or by its last octet.
    {"10.1.2.10-10.1.2.60", KMRangeError::None, "10.1.2.10", "10.1.2.60", 51},
    {"10.1.2.10-60", KMRangeError::None, "10.1.2.10", "10.1.2.60", 51},
    {"10.1.2.250-10.1.3.5", KMRangeError::None, "10.1.2.250", "10.1.3.5", 12},
    {"10.0.0.0-10.0.3.255", KMRangeError::None, "10.0.0.0", "10.0.3.255", 1024},
    {"192.0.2.7", KMRangeError::None, "192.0.2.7", "192.0.2.7", 1},
    // Too large: 1025 addresses, a /21's 2046 hosts.
    {"10.0.0.0-10.0.4.0", KMRangeError::TooLarge},
    {"10.0.0.0/21", KMRangeError::TooLarge},
    {"0.0.0.0/0", KMRangeError::TooLarge},
    // Malformed.
    {"", KMRangeError::Empty},
    {"   ", KMRangeError::Empty},
    {"10.1.2/24", KMRangeError::BadAddress},
    {"10.1.2.256/24", KMRangeError::BadAddress},
    {"010.1.2.0/24", KMRangeError::BadAddress},
    {"0x0a.1.2.0/24", KMRangeError::BadAddress},
    {"10.1.2.0.1/24", KMRangeError::BadAddress},
    {"printer.example/24", KMRangeError::BadAddress},
    {"10.1.2.10-", KMRangeError::BadAddress},
    {"10.1.2.10-256", KMRangeError::BadAddress},
    {"10.1.2.10-10.1.2", KMRangeError::BadAddress},
    {"-10.1.2.10", KMRangeError::BadAddress},
    {"10.1.2.10-10.1.2.20-30", KMRangeError::BadAddress},
    {"10.1.2.0/33", KMRangeError::BadPrefix},
    {"10.1.2.0/", KMRangeError::BadPrefix},
    {"10.1.2.0/-1", KMRangeError::BadPrefix},
    {"10.1.2.0/024", KMRangeError::BadPrefix},
    {"10.1.2.0/24x", KMRangeError::BadPrefix},
    {"10.1.2.60-10.1.2.10", KMRangeError::Reversed},
    {"10.1.2.60-10", KMRangeError::Reversed},
    {"fd00:113::/120", KMRangeError::IPv6},
    {"fd00::1-fd00::9", KMRangeError::IPv6},
    // Not unicast: multicast, the limited broadcast, "this network".
    {"224.0.0.0/24", KMRangeError::NotUnicast},
    {"255.255.255.0/24", KMRangeError::NotUnicast},
    {"0.0.0.1-0.0.0.9", KMRangeError::NotUnicast},
};

TEST(KMAddressRange, ReadsRangesAndRefusesWithAReason) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const KMRangeParse parse = KMParseAddressRange(c.text);
    EXPECT_EQ(parse.error, c.error) << KMRangeErrorWord(parse.error);
    if (c.error != KMRangeError::None) {
      EXPECT_FALSE(KMRangeErrorText(parse.error).empty());
      continue;
    }
    const auto addresses = parse.range.addresses();
    ASSERT_EQ(addresses.size(), c.size);
    EXPECT_EQ(parse.range.size(), c.size);
    EXPECT_EQ(addresses.front(), c.first);
    EXPECT_EQ(addresses.back(), c.last);
  }
}

// The TooLarge text must state the limit in figures.
TEST(KMAddressRange, TooLargeNamesTheLimit) {
  EXPECT_NE(KMRangeErrorText(KMRangeError::TooLarge).find("1024"), std::string::npos);
}

// Text with a prefix slash counts as a range even when its address is bad ("bad/24"), so it
// reaches the parser and gets a reason. A dash inside a host name does not count, and neither does
// a lone address.
TEST(KMAddressRange, TellsRangesFromHostNames) {
  for (const char* range : {"10.1.2.0/24", "10.1.2.10-10.1.2.60", "10.1.2.10-60", "bad/24"}) {
    EXPECT_TRUE(KMLooksLikeAddressRange(range)) << range;
  }
  for (const char* host : {"printer-1", "printer-1.example", "10.1.2.3", "fe80::1%eth0", "km-mfp-7700.local"}) {
    EXPECT_FALSE(KMLooksLikeAddressRange(host)) << host;
  }
}

}  // namespace
}  // namespace km
