#include "tools/kmdev/Json.h"

#include <cmath>
#include <cstdio>

namespace km::kmdev {
namespace {

void appendString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::String: appendString(out, *value.string()); break;
    case Value::Type::Integer: out += std::to_string(*value.integer()); break;
    case Value::Type::Real: {
      const double r = *value.real();
      if (!std::isfinite(r)) {
        out += "null";
        break;
      }
      char number[32];
      std::snprintf(number, sizeof number, "%.17g", r);
      out += number;
      break;
    }
    case Value::Type::Boolean: out += *value.boolean() ? "true" : "false"; break;
    case Value::Type::Data: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += '"';
      for (const auto byte : *value.data()) {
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
