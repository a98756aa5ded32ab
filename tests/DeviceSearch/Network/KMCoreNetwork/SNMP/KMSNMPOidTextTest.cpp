/*
 * Checks SnmpParseOidText against a table of dotted-decimal inputs, each with its expected status
 * and, when Ok, the sub-identifiers it should write into an eight-entry array. The table accepts
 * leading zeros and treats 65535 as the largest sub-identifier. It requires at least two elements
 * and rejects empty elements, signs, trailing spaces and letters.
 */
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPOidText.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace km {
namespace {

struct OidTextCase {
  std::string_view text;
  SnmpOidTextResult result;
  std::vector<std::uint16_t> subids;
};

TEST(SnmpOidText, ParsesDottedDecimalStrictly) {
  using R = SnmpOidTextResult;
  const OidTextCase cases[] = {
      {"1.3", R::Ok, {1, 3}},
      {"0.0.65535", R::Ok, {0, 0, 65535}},
      {"1.3.000065535", R::Ok, {1, 3, 65535}},
      {"1.3.65536", R::SubidTooLarge, {}},
      {"1.3.99999999999999999999", R::SubidTooLarge, {}},
      {"1", R::TooFewElements, {}},
      {"", R::BadSyntax, {}},
      {".1.3.6", R::BadSyntax, {}},
      {"1.3.6.", R::BadSyntax, {}},
      {"1..3", R::BadSyntax, {}},
      {"1.3.-6", R::BadSyntax, {}},
      {"1.3.6 ", R::BadSyntax, {}},
      {"1.3.6a", R::BadSyntax, {}},
      {"1.3.6.1.2.1.1.5", R::Ok, {1, 3, 6, 1, 2, 1, 1, 5}},
      {"1.3.6.1.2.1.1.5.0", R::TooManyElements, {}},  // the room below is 8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Eight slots, so the eight-element case fills it exactly and the nine-element case must give
    // TooManyElements.
    std::array<std::uint16_t, 8> room{};
    std::size_t count = 0;
    ASSERT_EQ(SnmpParseOidText(c.text, room, count), c.result);
    // Only the first count entries are compared; room is declared inside the loop, so each case
    // starts from zeros.
    if (c.result == R::Ok) EXPECT_EQ(std::vector<std::uint16_t>(room.begin(), room.begin() + count), c.subids);
  }
}

}  // namespace
}  // namespace km
