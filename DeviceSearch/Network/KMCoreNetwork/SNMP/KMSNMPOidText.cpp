/*
 * Parses dotted decimal object identifiers one digit at a time, stopping at the first fault in
 * syntax, size or room.
 */
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPOidText.h"

namespace km {

SnmpOidTextResult SnmpParseOidText(std::string_view text, std::span<std::uint16_t> subids, std::size_t& count) {
  count = 0;
  std::size_t i = 0;
  while (true) {
    std::uint32_t value = 0;
    const std::size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      // Checked after each digit, so value stays below 655360 and never wraps; "70000" fails at
      // its fifth digit.
      if (value > 0xFFFF) return SnmpOidTextResult::SubidTooLarge;
    }
    // A trailing dot leaves no digits here, so "1.3." fails as BadSyntax.
    if (i == start || (i < text.size() && text[i] != '.')) return SnmpOidTextResult::BadSyntax;
    if (count == subids.size()) return SnmpOidTextResult::TooManyElements;
    subids[count++] = static_cast<std::uint16_t>(value);
    if (i == text.size()) break;
    ++i;  // the dot
  }
  return count < 2 ? SnmpOidTextResult::TooFewElements : SnmpOidTextResult::Ok;
}

}  // namespace km
