/*
 * Checks isValidUtf8 against well-formed text and each kind of malformed sequence. It also checks
 * utf16ToUtf8 in both byte orders, with surrogate pairs, unpaired surrogates and an odd trailing
 * octet, each either refused or replaced.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace km {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"Modèle \xE2\x9C\x93 \xF0\x9F\x96\xA8", true},
      {"\xC3\x28", false},          // bad continuation
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x9C", false},          // truncated
      {"\xFF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
}  // namespace km

namespace km {
namespace {

TEST(Utf16, DecodesPairsAndRefusesOrReplacesDefects) {
  using Bytes8 = std::vector<std::uint8_t>;
  const struct {
    Bytes8 bytes;
    Utf16ByteOrder order;
    Utf16Defects defects;
    std::optional<std::string> expected;
  } cases[] = {
      {{0x00, 'A', 0x00, 0xE9}, Utf16ByteOrder::BigEndian, Utf16Defects::Refuse, "A\xC3\xA9"},
      {{'A', 0x00, 0xE9, 0x00}, Utf16ByteOrder::LittleEndian, Utf16Defects::Refuse, "A\xC3\xA9"},
      {{0xD8, 0x3D, 0xDD, 0xA8}, Utf16ByteOrder::BigEndian, Utf16Defects::Refuse, "\xF0\x9F\x96\xA8"},
      {{0xD8, 0x3D, 0x00, 'A'}, Utf16ByteOrder::BigEndian, Utf16Defects::Refuse, std::nullopt},
      {{0xD8, 0x3D, 0x00, 'A'}, Utf16ByteOrder::BigEndian, Utf16Defects::Replace, "\xEF\xBF\xBD" "A"},
      {{0x00, 0xDC}, Utf16ByteOrder::LittleEndian, Utf16Defects::Replace, "\xEF\xBF\xBD"},
      {{0x00, 'A', 0x00}, Utf16ByteOrder::BigEndian, Utf16Defects::Refuse, std::nullopt},
      {{'A', 0x00, 'B'}, Utf16ByteOrder::LittleEndian, Utf16Defects::Replace, "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8(c.bytes, c.order, c.defects), c.expected);
}

}  // namespace
}  // namespace km
