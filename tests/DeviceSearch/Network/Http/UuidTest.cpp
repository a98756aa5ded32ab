/*
 * Checks that UuidText drops a "urn:uuid:" prefix in any case, trims surrounding spaces and
 * lowercases the rest. Other URNs are left untouched.
 */
#include "DeviceSearch/Network/Http/Uuid.h"

#include <gtest/gtest.h>

namespace km {
namespace {

TEST(Uuid, WithoutUrnInLowerCase) {
  const struct {
    const char* text;
    const char* uuid;
  } cases[] = {
      {"urn:uuid:4509A320-00A0-008F-00B6-002507510ECA", "4509a320-00a0-008f-00b6-002507510eca"},
      {"URN:UUID:AB", "ab"},
      {" 4509a320-00a0 ", "4509a320-00a0"},
      {"urn:uuid:", ""},
      {"urn:isbn:1", "urn:isbn:1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UuidText(c.text), c.uuid) << c.text;
}

}  // namespace
}  // namespace km
