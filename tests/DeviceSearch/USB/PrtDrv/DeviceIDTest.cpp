#include "DeviceSearch/USB/PrtDrv/DeviceID.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace km {

inline void PrintTo(const DeviceIDRange& range, std::ostream* os) {
  *os << "(" << range.location << ", " << range.length << ")";
}

namespace {

using namespace std::string_view_literals;

struct KeyPair {
  const char* key;
  const char* alternateKey;
};

constexpr KeyPair kCommandSet{kDeviceIDCommandSetKey, kDeviceIDCommandSetAlternateKey};
constexpr KeyPair kModel{kDeviceIDModelKey, kDeviceIDModelAlternateKey};
constexpr KeyPair kCompatibleID{kDeviceIDCompatibleIDKey, kDeviceIDCompatibleIDAlternateKey};
constexpr KeyPair kManufacturer{kDeviceIDManufacturerKey, kDeviceIDManufacturerAlternateKey};
constexpr KeyPair kSerialNumber{kDeviceIDSerialNumberKey, kDeviceIDSerialNumberAlternateKey};
constexpr std::array kAllPairs{kCommandSet, kModel, kCompatibleID, kManufacturer, kSerialNumber};

constexpr DeviceIDRange kNotFound{-1, 0};
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(DeviceID, CreateValueList) {
  struct Case {
    std::string_view deviceID;
    KeyPair pair;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"MFG:ACME;CMD:PJL,PCL;MDL:Model 100;", kManufacturer, "ACME"},
      {"MFG:ACME;CMD:PJL,PCL;MDL:Model 100;", kCommandSet, "PJL,PCL"},
      {"MFG:ACME;CMD:PJL,PCL;MDL:Model 100;", kModel, "Model 100"},
      {"mfg:acme;", kManufacturer, "acme"},
      {"MANUFACTURER:ACME;", kManufacturer, "ACME"},
      {"MANUFACTURER:A;MFG:B;", kManufacturer, "B"},
      {"MDL:   Model 100  ;", kModel, "Model 100  "},
      {"MDL:\tX;", kModel, "\tX"},  // only the space is a blank
      {"MFG:ACME;MDL:Model 100", kModel, "Model 100"},
      {"MFG:ACME;MDL:;", kModel, ""},
      {"MDL:", kModel, ""},
      {"MDL:   ", kModel, ""},
      // Keys count only where a field starts, never inside another key or a value.
      {"XMDL:foo;MDL:bar;", kModel, "bar"},
      {"XMDL:Wrong Model;MFG:ACME;MDL:Model 100;SN:1;", kModel, "Model 100"},
      {"XMDL:Wrong Model;MFG:ACME;MDL:Model 100;SN:1;", kSerialNumber, "1"},
      {"XMDL:foo;", kModel, std::nullopt},
      {"DES:Printer MDL:X;", kModel, std::nullopt},
      {"DES:a;MODEL:alt;NOTMDL:x;", kModel, "alt"},
      {"MFG:ACME;  MDL:Model 100;", kModel, "Model 100"},
      {"COMPATIBLITY ID:X;", kCompatibleID, "X"},
      {"COMPATIBILITY ID:X;", kCompatibleID, std::nullopt},
      {"SN:123;", kSerialNumber, "123"},
      {"SERN:9;SN:1;", kSerialNumber, "9"},
      {"MFG:Ünïcode;", kManufacturer, "Ünïcode"},
      {"MFG:ACME\xFF;", kManufacturer, std::nullopt},  // not UTF-8
      {"MODEL:X;", {nullptr, kDeviceIDModelAlternateKey}, std::nullopt},
      {"MODEL:X;", {kDeviceIDModelKey, nullptr}, std::nullopt},
      {"MODEL:X;", {"", kDeviceIDModelAlternateKey}, "X"},  // an empty key never matches
      {"MDL:Ü;MODEL:Y;", {"\xC3", kDeviceIDModelAlternateKey}, "Y"},  // nor one that would split a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "id=" << c.deviceID << " key=" << (c.pair.key ? c.pair.key : "null"));
    EXPECT_EQ(DeviceIDCreateValueList(c.deviceID, c.pair.key, c.pair.alternateKey), c.expected);
  }
}

TEST(DeviceID, StringWithoutKeysHasNoFields) {
  for (const auto& pair : kAllPairs) {
    SCOPED_TRACE(pair.key);
    EXPECT_EQ(DeviceIDCreateValueList("CLS:PRINTER;DES:x;", pair.key, pair.alternateKey), std::nullopt);
  }
}

TEST(DeviceID, SupportedLookup) {
  const struct {
    std::string_view deviceID;
    std::int32_t expected;
  } cases[] = {
      {"CLS:PRINTER;", 0},
      {"", 0},
      {"SERN:1;CID:2;", 0},  // only command set, model and manufacturer count
      {"CLS:PRINTER;MDL:X;", 1},
      {"COMMAND SET:PJL;", 1},
      {"MANUFACTURER:ACME;", 1},
      {"MFG:;", 1},
      {"MFG:\xC0\x80;", 0},  // overlong encoding: not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceID);
    EXPECT_EQ(DeviceIDSupportedLookup(c.deviceID), c.expected);
  }
}

TEST(DeviceID, DelimitSubstring) {
  const struct {
    std::string_view text;
    char delimiter;
    std::int64_t location;
    std::int64_t length;
    DeviceIDRange expected;
  } cases[] = {
      {"  ,A", ',', 0, 4, {2, 0}},
      {"   ", ',', 0, 3, {3, 0}},
      {"PJL,PCL", ',', 0, 7, {0, 3}},
      {"PJL,PCL", ',', 4, 3, {4, 3}},
      {"PJL,PCL", ',', 0, 2, {0, 2}},  // the delimiter lies outside the part
      {" PJL", ',', 0, 4, {1, 3}},
      {"\tA,B", ',', 0, 4, {0, 2}},
      {"abXcd", 'x', 0, 5, {0, 2}},  // case-insensitive
      {"a;b", ';', 0, 0, {0, 0}},
      {"a;b", ';', 1, -3, {1, -3}},
      {"a;b", ';', 99, -1, {99, -1}},
      // Parts reaching beyond the string are clipped to its end ...
      {"PJL", ',', 1, kMax, {1, 2}},
      {"A,  ", ',', 2, 100, {4, 0}},
      // ... and a location outside it gives an empty range there.
      {"PJL", ',', 3, 2, {3, 0}},
      {"PJL", ',', 10, 2, {10, 0}},
      {"PJL", ',', -1, 5, {-1, 0}},
      {"PJL", ',', kMin, 1, {kMin, 0}},
      {"PJL", ',', kMax, kMax, {kMax, 0}},
      {"", ',', 0, 1, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" " << c.location << "," << c.length);
    // An exact-size heap copy (no terminator) so that sanitizer builds see any read past the end.
    const std::vector<char> copy(c.text.begin(), c.text.end());
    EXPECT_EQ(DelimitSubstring({copy.data(), copy.size()}, c.delimiter, c.location, c.length), c.expected);
  }
}

TEST(DeviceID, SupportedValue) {
  const struct {
    std::string_view supported;
    std::string_view deviceID;
    DeviceIDRange expected;
  } cases[] = {
      // The field came from its key: an entry accepts a value it contains; the range runs to the end.
      {"PCL,PJL,PS", "CMD:PJL;", {4, 6}},
      {"PCL,PJL,PS", "cmd:pjl;", {4, 6}},
      {"PCLXL,POSTSCRIPT", "CMD:SCRIPT;", {6, 10}},
      {"PJL,PS", "CMD:PS,PJL;", {4, 2}},   // the device's first value wins over list order
      {"PCL, PJL", "CMD:PJL;", {4, 4}},    // starts before the entry's leading space
      {"PCL,PJL", "CMD:,PJL;", {4, 3}},    // empty device values match nothing
      {"PCL,PS", "CMD:PJL;", kNotFound},
      {"PS", "CMD:PJL,  APS;", kNotFound},  // the tail "S" of an indented value is not a value
      {"", "CMD:PJL;", kNotFound},
      {"PCL,PJL", "CMD:;", kNotFound},
      {"PCL,PJL", "MDL:PJL;", kNotFound},
      {"PCL,PJL", "CMD:PJL\xFF;", kNotFound},
      // The field came from the alternate key: only an unindented last entry equal to the value.
      {"PCL,PJL", "COMMAND SET:PJL;", {4, 3}},
      {"PCL,pjl", "COMMAND SET:PJL;", {4, 3}},
      {"PCL,PJL", "COMMAND SET:PS,PJL;", {4, 3}},
      {"PJL,PCL", "COMMAND SET:PJL;", kNotFound},
      {"PCL, PJL", "COMMAND SET:PJL;", kNotFound},
      {"PCL,PJLX", "COMMAND SET:PJL;", kNotFound},
      {"PCL,XPJL", "COMMAND SET:PJL;", kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.supported << "\" vs \"" << c.deviceID << '"');
    EXPECT_EQ(DeviceIDSupportedValue(c.supported, c.deviceID, kDeviceIDCommandSetKey, kDeviceIDCommandSetAlternateKey),
              c.expected);
  }
}

}  // namespace
}  // namespace km
