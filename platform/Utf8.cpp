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
      if (lead == 0xE0) min = 0xA0;
      if (lead == 0xED) max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) min = 0x90;
      if (lead == 0xF4) max = 0x8F;
    } else {
      return false;
    }
    if (end - p < extra) return false;
    if (*p < min || *p > max) return false;
    ++p;
    for (int i = 1; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

}  // namespace km
