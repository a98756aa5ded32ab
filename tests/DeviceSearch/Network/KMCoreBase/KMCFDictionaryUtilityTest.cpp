/*
 * Checks the dictionary helpers. Add stores only under an absent key, while Set replaces. Numbers
 * are stored and read as signed 32-bit values. Booleans and bytes have typed setters and getters.
 * Null or non-UTF-8 arguments change nothing and read back as null or 0.
 */
#include "DeviceSearch/Network/KMCoreBase/KMCFDictionaryUtility.h"

#include <gtest/gtest.h>

namespace km {
namespace {

TEST(KMCFDictionaryUtility, AddNeverReplacesSetDoes) {
  Dictionary d;
  KMCFDictionaryUtilityAddUInt32Value(&d, "count", 3);
  KMCFDictionaryUtilityAddUInt32Value(&d, "count", 5);
  KMCFDictionaryUtilityAddCStringValue(&d, "name", "first");
  KMCFDictionaryUtilityAddCStringValue(&d, "name", "second");
  KMCFDictionaryUtilityAddValue(&d, "name", Value("third"));
  // The second pair of Add calls and the generic AddValue were all ignored because both keys
  // already existed.
  EXPECT_EQ(KMCFDictionaryUtilityGetIntValue(&d, "count"), 3);
  EXPECT_EQ(*KMCFDictionaryUtilityGetValue(&d, "name")->string(), "first");

  KMCFDictionaryUtilitySetUInt32Value(&d, "count", 5);
  KMCFDictionaryUtilitySetCStringValue(&d, "name", "second");
  EXPECT_EQ(KMCFDictionaryUtilityGetIntValue(&d, "count"), 5);
  EXPECT_EQ(*KMCFDictionaryUtilityGetValue(&d, "name")->string(), "second");
  // Set replaces a value even with one of another type, here a number over a string.
  KMCFDictionaryUtilitySetValue(&d, "name", Value(7));
  EXPECT_EQ(KMCFDictionaryUtilityGetIntValue(&d, "name"), 7);
}

TEST(KMCFDictionaryUtility, NumbersAreSigned32BitOnTheWayInAndOut) {
  Dictionary d;
  // 4294967295 does not fit a signed 32-bit value, so it is stored as its two's-complement
  // reading, -1. The unsigned getter turns that back into 4294967295.
  KMCFDictionaryUtilityAddUInt32Value(&d, "max", 4294967295u);
  EXPECT_EQ(*KMCFDictionaryUtilityGetValue(&d, "max"), Value(-1));
  EXPECT_EQ(KMCFDictionaryUtilityGetUInt32Value(&d, "max"), 4294967295u);
  EXPECT_EQ(KMCFDictionaryUtilityGetIntValue(&d, "max"), -1);

  // Anything that does not fit without loss reads as 0, as does a missing key.
  const std::pair<Value, std::int32_t> cases[] = {
      {Value(std::int64_t{1} << 32), 0}, {Value(2147483647), 2147483647}, {Value(-2147483648LL), INT32_MIN},
      {Value(2.5), 0},  {Value(3.0), 3},   {Value("12"), 0},  {Value(true), 0},
  };
  // Each case replaces "n" before reading it. 2^32 and 2.5 would lose information, and "12" and
  // true are not numbers, so all of these read 0. 3.0 converts exactly.
  for (const auto& [value, expected] : cases) {
    KMCFDictionaryUtilitySetValue(&d, "n", value);
    EXPECT_EQ(KMCFDictionaryUtilityGetIntValue(&d, "n"), expected);
  }
  EXPECT_EQ(KMCFDictionaryUtilityGetIntValue(&d, "missing"), 0);
  EXPECT_EQ(KMCFDictionaryUtilityGetUInt32Value(&d, "missing"), 0u);
}

TEST(KMCFDictionaryUtility, BooleansAndBytes) {
  Dictionary d;
  // Any nonzero argument stores true, 42 included.
  KMCFDictionaryUtilitySetBooleanValue(&d, "on", 42);
  KMCFDictionaryUtilitySetBooleanValue(&d, "off", 0);
  KMCFDictionaryUtilitySetValue(&d, "number", Value(1));
  EXPECT_TRUE(KMCFDictionaryUtilityGetBooleanValue(&d, "on"));
  // The boolean read as a number gives 1 for true and 0 for a missing key.
  EXPECT_EQ(KMCFDictionaryUtilityGetBooleanAsUInt32Value(&d, "on"), 1u);
  EXPECT_FALSE(KMCFDictionaryUtilityGetBooleanValue(&d, "off"));
  EXPECT_FALSE(KMCFDictionaryUtilityGetBooleanValue(&d, "number"));  // a number is not a boolean
  EXPECT_EQ(KMCFDictionaryUtilityGetBooleanAsUInt32Value(&d, "missing"), 0u);

  // The C string's characters are stored as Bytes without the terminating zero.
  KMCFDictionaryUtilitySetBytesValue(&d, "bytes", "abc");
  EXPECT_EQ(*KMCFDictionaryUtilityGetValue(&d, "bytes"), Value(Bytes{'a', 'b', 'c'}));
}

TEST(KMCFDictionaryUtility, NullAndInvalidArgumentsDoNothing) {
  Dictionary d;
  KMCFDictionaryUtilitySetCStringValue(nullptr, "k", "v");
  KMCFDictionaryUtilitySetCStringValue(&d, nullptr, "v");
  KMCFDictionaryUtilitySetCStringValue(&d, "k", nullptr);
  KMCFDictionaryUtilityAddCStringValue(&d, "k", nullptr);
  KMCFDictionaryUtilitySetBytesValue(&d, "k", nullptr);
  KMCFDictionaryUtilitySetCStringValue(&d, "\xFF", "v");  // key not UTF-8
  KMCFDictionaryUtilitySetCStringValue(&d, "k", "\xC3\x28");  // value not UTF-8
  // None of the calls above added a key, so each bad argument was refused before anything was
  // written.
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(KMCFDictionaryUtilityGetValue(nullptr, "k"), nullptr);
  EXPECT_EQ(KMCFDictionaryUtilityGetValue(&d, nullptr), nullptr);
  EXPECT_EQ(KMCFDictionaryUtilityGetIntValue(nullptr, "k"), 0);
}

// Every source entry is copied into destination: "b" is replaced, "c" is kept and "a" is added.
// Status 0 means success.
TEST(KMCFDictionaryUtility, SetValuesInDictCopiesWithReplace) {
  Dictionary source{{"a", Value(1)}, {"b", Value("new")}};
  Dictionary destination{{"b", Value("old")}, {"c", Value(true)}};
  EXPECT_EQ(KMCFDictionaryUtilitySetValuesInDict(&destination, &source), 0);
  EXPECT_EQ(destination, (Dictionary{{"a", Value(1)}, {"b", Value("new")}, {"c", Value(true)}}));

  // A null source returns 1. A null destination and copying a dictionary into itself both return 0
  // and leave source at its two entries.
  EXPECT_EQ(KMCFDictionaryUtilitySetValuesInDict(&destination, nullptr), 1);
  EXPECT_EQ(KMCFDictionaryUtilitySetValuesInDict(nullptr, &source), 0);
  EXPECT_EQ(KMCFDictionaryUtilitySetValuesInDict(&source, &source), 0);
  EXPECT_EQ(source.size(), 2u);
}

}  // namespace
}  // namespace km
