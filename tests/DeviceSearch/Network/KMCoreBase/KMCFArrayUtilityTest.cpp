/*
 * Checks the array helpers that add a string only when no equal string is already present and
 * remove the first equal string, and checks that a null array, a null string or a non-UTF-8 string
 * leaves the array as it was.
 */
#include "DeviceSearch/Network/KMCoreBase/KMCFArrayUtility.h"

#include <gtest/gtest.h>

namespace km {
namespace {

TEST(KMCFArrayUtility, StringsAreKeptAsASet) {
  Array array;
  KMCFArrayUtilitySetCStringValue(&array, "abc");
  KMCFArrayUtilitySetCStringValue(&array, "abc");
  // Comparison is case-sensitive, so "ABC" is added next to "abc". The lone 0xFF byte below is not
  // valid UTF-8 and is dropped like the null string.
  KMCFArrayUtilitySetCFStringValue(&array, "ABC");
  KMCFArrayUtilitySetCStringValue(&array, nullptr);
  KMCFArrayUtilitySetCStringValue(&array, "\xFF");
  KMCFArrayUtilitySetCStringValue(nullptr, "abc");
  EXPECT_EQ(array, (Array{Value("abc"), Value("ABC")}));
}

TEST(KMCFArrayUtility, RemoveTakesOnlyTheFirstEqualString) {
  Array array{Value(1), Value("a"), Value("b"), Value("a")};
  // Only the first "a" goes. The number and the later "a" keep their order, and a string that
  // differs only in case matches nothing.
  KMCFArrayUtilityRemoveCFStringValue(&array, "a");
  EXPECT_EQ(array, (Array{Value(1), Value("b"), Value("a")}));
  KMCFArrayUtilityRemoveCFStringValue(&array, "A");
  KMCFArrayUtilityRemoveCFStringValue(nullptr, "a");
  EXPECT_EQ(array.size(), 3u);
}

}  // namespace
}  // namespace km
