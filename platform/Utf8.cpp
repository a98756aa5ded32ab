/*
 * Validates UTF-8, encodes one code point as UTF-8, and converts UTF-16 bytes to UTF-8 through
 * appendUtf8.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace km {

bool isValidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::uint8_t lead = *p++;
    if (lead < 0x80) continue;
    int extra = 0;
    std::uint8_t min = 0x80;
    std::uint8_t max = 0xBF;
    // RFC 3629 table 4: the second byte's range depends on the lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      // E0 with a second byte below A0 would be an overlong three-byte form; ED above 9F would
      // encode a surrogate, e.g. ED A0 80 is U+D800.
      if (lead == 0xE0) min = 0xA0;
      if (lead == 0xED) max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      // F0 below 90 is an overlong four-byte form; F4 above 8F goes past U+10FFFF.
      if (lead == 0xF0) min = 0x90;
      if (lead == 0xF4) max = 0x8F;
    } else {
      // Continuation bytes, C0 and C1 (always overlong) and F5 to FF are never leads.
      return false;
    }
    // Checked before any continuation byte is read, so a truncated sequence at the end fails.
    if (end - p < extra) return false;
    if (*p < min || *p > max) return false;
    ++p;
    for (int i = 1; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives 0xC0 | 0x03 = C3 and 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::string> utf16ToUtf8(std::span<const std::uint8_t> bytes, Utf16ByteOrder order,
                                       Utf16Defects defects) {
  const bool replace = defects == Utf16Defects::Replace;
  if (bytes.size() % 2 != 0 && !replace) return std::nullopt;
  // In Replace mode an odd final byte is dropped by this division.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    const char32_t first = bytes[2 * i];
    const char32_t second = bytes[2 * i + 1];
    return order == Utf16ByteOrder::BigEndian ? (first << 8 | second) : (second << 8 | first);
  };
  auto isHigh = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto isLow = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t c = unit(i);
    if (isHigh(c) && i + 1 < units && isLow(unit(i + 1))) {
      // E.g. D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (isHigh(c) || isLow(c)) {
      if (!replace) return std::nullopt;
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace km
