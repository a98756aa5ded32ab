#include "platform/Utf8.h"

#include <gtest/gtest.h>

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
