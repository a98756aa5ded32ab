/*
 * Serialises a Value tree into compact JSON by recursing through arrays and dictionaries. Strings
 * pass through a UTF-8-aware escaper shared with dictionary keys. Non-finite reals become null,
 * and byte data becomes a hex string.
 */
#include "tools/kmdev/Json.h"

#include <cmath>
#include <cstdio>

#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {
namespace {

// RFC 8259 7: a JSON string holds Unicode text. Octets that are not UTF-8 become U+FFFD; the C0
// and C1 controls and DEL are escaped, so that the output is also safe on a terminal.
void appendString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const std::size_t length = utf8CharacterLength(text);
    const auto first = static_cast<unsigned char>(text[0]);
    // Each octet that does not begin a well-formed character becomes one U+FFFD, and scanning
    // resumes at the next octet.
    if (length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    const bool ascii = length == 1;
    const bool c1 = length == 2 && first == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    if (ascii && (first == '"' || first == '\\')) {
      out += '\\';
      out += static_cast<char>(first);
    } else if ((ascii && (first < 0x20 || first == 0x7F)) || c1) {
      const unsigned code = ascii ? first : static_cast<unsigned char>(text[1]);
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      out += code == '\n' ? "\\n" : code == '\r' ? "\\r" : code == '\t' ? "\\t" : escape;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
}

void append(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::String: appendString(out, *value.string()); break;
    case Value::Type::Integer: out += std::to_string(*value.integer()); break;
    case Value::Type::Real: {
      const double r = *value.real();
      // JSON has no NaN or infinity, so those become null.
      if (!std::isfinite(r)) {
        out += "null";
        break;
      }
      char number[32];
      // %.17g gives enough digits for the double to read back unchanged.
      std::snprintf(number, sizeof number, "%.17g", r);
      out += number;
      break;
    }
    case Value::Type::Boolean: out += *value.boolean() ? "true" : "false"; break;
    case Value::Type::Data: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += '"';
      for (const auto byte : *value.data()) {
        // The high nibble comes first: byte 0xA5 becomes "a5".
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
      }
      out += '"';
      break;
    }
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& element : *value.array()) {
        if (!first) out += ',';
        first = false;
        append(out, element);
      }
      out += ']';
      break;
    }
    case Value::Type::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : *value.dictionary()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        append(out, element);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string toJson(const Value& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace km::kmdev
