/*
 * Classifies UTF-8 sequences and escapes text for display on a terminal. terminalText walks the
 * input one character at a time, using the length check to tell well-formed characters from stray
 * octets.
 */
#include "tools/kmdev/NetworkText.h"

#include <cstdint>
#include <cstdio>

#include "platform/Utf8.h"

namespace km::kmdev {
namespace {

void appendEscape(std::string& out, const char* format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

std::size_t utf8CharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  // Lead bytes 0xC0, 0xC1 and those from 0xF5 up give 0, as do continuation bytes 0x80 to 0xBF.
  // For example, lead 0xC3 of "é" (C3 A9) gives 2.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5                 ? 4
                                                                           : 0;
  // The length only counts when the whole sequence is present and validates. A string truncated
  // after its lead byte gives 0.
  return length > 0 && length <= text.size() && isValidUtf8(text.substr(0, length)) ? length : 0;
}

std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8CharacterLength(text);
    const auto first = static_cast<std::uint8_t>(text[0]);
    if (length == 0) {
      // A stray octet such as 0xFF prints as \xff, and scanning resumes at the next octet.
      appendEscape(out, "\\x%02x", first);
      text.remove_prefix(1);
      continue;
    }
    if (length == 1) {
      switch (first) {
        // Escaping the backslash itself keeps \x41 in the input distinct from an escaped octet.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0x1B: out += "\\e"; break;
        default:
          if (first < 0x20 || first == 0x7F) {
            appendEscape(out, "\\x%02x", first);
          } else {
            out += static_cast<char>(first);
          }
      }
    } else if (first == 0xC2 && static_cast<std::uint8_t>(text[1]) < 0xA0) {
      // U+0080..U+009F: the C1 controls, CSI (U+009B) among them.
      appendEscape(out, "\\u%04x", static_cast<std::uint8_t>(text[1]));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace km::kmdev
