#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Object identifiers as people write them: dotted decimal sub-identifiers ("1.3.6.1.2.1.1.5.0").
namespace km {

enum class SnmpOidTextResult : std::uint8_t {
  Ok,
  BadSyntax,        // empty element, or a character other than a digit or a dot
  SubidTooLarge,    // above 65535, the most a sub-identifier holds here
  TooFewElements,   // fewer than 2: a name cannot be encoded (X.690 8.19.4)
  TooManyElements,  // more than the room given
};

// Strictly parses text into subids and sets count to the number of sub-identifiers; on failure
// subids and count hold nothing of use. No sign, white space, leading or trailing dot is taken.
SnmpOidTextResult SnmpParseOidText(std::string_view text, std::span<std::uint16_t> subids, std::size_t& count);

}  // namespace km
