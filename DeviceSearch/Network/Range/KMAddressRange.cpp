/*
 * Parses the text a person gives for an IPv4 range into first and last host-order addresses and
 * names its errors in words and sentences. KMParseAddressRange trims the text and refuses empty
 * text and any ':'. It then reads a CIDR block, a single address, a full a-b range or a last-octet
 * range. Each form that reads ends in checked(), which enforces order, the size limit and unicast.
 * addresses() expands an accepted range back into dotted-quad text.
 */
#include "DeviceSearch/Network/Range/KMAddressRange.h"

#include <charconv>
#include <optional>

namespace km {
namespace {

// Only spaces and tabs are cut, so a newline makes the text fail to read.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Four decimal octets only: inet_aton's octal, hexadecimal and short forms ("10.1") would read a
// typo as some other network.
std::optional<std::uint32_t> dottedQuad(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // An octet of no digits, more than three digits, or a leading zero such as "010" is refused.
    if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return std::nullopt;
    unsigned octet = 0;
    std::from_chars(text.data(), text.data() + digits, octet);
    // "256" passes the digit count and is refused here.
    if (octet > 255) return std::nullopt;
    address = (address << 8) | octet;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

// The whole text must be one decimal number no greater than maximum, with no sign and no leading
// zero other than "0" itself. So "08", "+5" and "" are refused.
std::optional<unsigned> smallNumber(std::string_view text, unsigned maximum) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > maximum ||
      (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  return value;
}

// 0.0.0.0/8 is "this network" (RFC 1122 3.2.1.3); 224.0.0.0 and above are multicast, reserved and
// the limited broadcast.
bool unicast(std::uint32_t address) { return (address >> 24) != 0 && address < 0xE0000000u; }

KMRangeParse checked(std::uint32_t first, std::uint32_t last) {
  KMRangeParse parse;
  if (last < first) {
    parse.error = KMRangeError::Reversed;
  } else if (static_cast<std::uint64_t>(last) - first + 1 > kKMMaxRangeAddresses) {
    parse.error = KMRangeError::TooLarge;
  } else if (!unicast(first) || !unicast(last)) {
    parse.error = KMRangeError::NotUnicast;
  } else {
    parse.range = {first, last};
  }
  return parse;
}

KMRangeParse failed(KMRangeError error) {
  KMRangeParse parse;
  parse.error = error;
  return parse;
}

}  // namespace

// The 64-bit counter lets the loop end even when last is 0xFFFFFFFF.
std::vector<std::string> KMAddressRange::addresses() const {
  std::vector<std::string> list;
  list.reserve(size());
  for (std::uint64_t address = first; address <= last; ++address) {
    const std::uint32_t a = static_cast<std::uint32_t>(address);
    list.push_back(std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                   std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF));
  }
  return list;
}

const char* KMRangeErrorWord(KMRangeError error) {
  switch (error) {
    case KMRangeError::None:
      return "";
    case KMRangeError::Empty:
      return "empty";
    case KMRangeError::BadAddress:
      return "bad-address";
    case KMRangeError::IPv6:
      return "ipv6";
    case KMRangeError::BadPrefix:
      return "bad-prefix";
    case KMRangeError::Reversed:
      return "reversed";
    case KMRangeError::TooLarge:
      return "too-large";
    case KMRangeError::NotUnicast:
      return "not-unicast";
  }
  return "";
}

std::string KMRangeErrorText(KMRangeError error) {
  switch (error) {
    case KMRangeError::None:
      return "";
    case KMRangeError::Empty:
      return "no range given";
    case KMRangeError::BadAddress:
      return "not an IPv4 address: give 10.1.2.0/24 or 10.1.2.10-10.1.2.60";
    case KMRangeError::IPv6:
      return "IPv6 ranges are not searched: a /64 cannot be asked address by address";
    case KMRangeError::BadPrefix:
      return "the prefix length must be 0 to 32";
    case KMRangeError::Reversed:
      return "the last address comes before the first";
    case KMRangeError::TooLarge:
      return "more than " + std::to_string(kKMMaxRangeAddresses) + " addresses";
    case KMRangeError::NotUnicast:
      return "reaches multicast, broadcast or reserved addresses";
  }
  return "";
}

KMRangeParse KMParseAddressRange(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return failed(KMRangeError::Empty);
  if (text.find(':') != std::string_view::npos) return failed(KMRangeError::IPv6);
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const auto base = dottedQuad(trimmed(text.substr(0, slash)));
    if (!base) return failed(KMRangeError::BadAddress);
    const auto prefix = smallNumber(trimmed(text.substr(slash + 1)), 32);
    if (!prefix) return failed(KMRangeError::BadPrefix);
    const std::uint32_t mask = *prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - *prefix);
    const std::uint32_t network = *base & mask;
    const std::uint32_t broadcast = network | ~mask;
    // A /31 or /32 keeps every address in it.
    if (*prefix >= 31) return checked(network, broadcast);
    // The hosts of the block: its network and broadcast addresses name no device.
    if (static_cast<std::uint64_t>(broadcast) - network - 1 > kKMMaxRangeAddresses) return failed(KMRangeError::TooLarge);
    return checked(network + 1, broadcast - 1);
  }
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) {
    const auto single = dottedQuad(text);
    return single ? checked(*single, *single) : failed(KMRangeError::BadAddress);
  }
  const auto first = dottedQuad(trimmed(text.substr(0, dash)));
  const std::string_view end = trimmed(text.substr(dash + 1));
  if (!first) return failed(KMRangeError::BadAddress);
  if (end.find('.') == std::string_view::npos) {
    const auto octet = smallNumber(end, 255);
    if (!octet) return failed(KMRangeError::BadAddress);
    return checked(*first, (*first & 0xFFFFFF00u) | *octet);
  }
  const auto last = dottedQuad(end);
  return last ? checked(*first, *last) : failed(KMRangeError::BadAddress);
}

// Any '/' counts, even a malformed one, so the parse can report the error. A dash counts only
// after a valid address, so a host name such as "print-room" is not taken for a range.
bool KMLooksLikeAddressRange(std::string_view text) {
  text = trimmed(text);
  if (text.find('/') != std::string_view::npos) return true;
  const auto dash = text.find('-');
  return dash != std::string_view::npos && dottedQuad(trimmed(text.substr(0, dash))).has_value();
}

}  // namespace km
