#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text that comes from devices and the network may hold anything: control characters and escape
// sequences that would drive the terminal, and octets that are not UTF-8.
namespace km::kmdev {

// The length of the well-formed UTF-8 character that text starts with; 0 when it does not start
// with one.
std::size_t utf8CharacterLength(std::string_view text);

// text for a terminal: C0 controls, DEL and C1 controls become \n, \t, \r, \e or \xNN (C1 as the
// \u0080 form), octets that are not UTF-8 become \xNN, and a backslash becomes \\. Every command
// prints outside text through this.
std::string terminalText(std::string_view text);

}  // namespace km::kmdev
