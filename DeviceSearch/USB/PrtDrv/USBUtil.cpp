/*
 * Percent-encodes text for device URIs. Letters, digits and the listed URI punctuation pass
 * through, and any other byte becomes % followed by two upper-case hex digits.
 */
#include "DeviceSearch/USB/PrtDrv/USBUtil.h"

#include "platform/Utf8.h"

namespace km {
namespace {

bool keptAsIs(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kKept = "-_.!*'()" ";/?:&=+$," "@%";
  return kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

void UsbAddressDispose(UsbAddress& address) { address = UsbAddress{}; }

std::optional<std::string> CreateEncodedCFString(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      encoded += ch;
    } else {
      // "~" lands here too: the same bytes as escaping it and then replacing it with %7E.
      encoded += '%';
      // High nibble, then low: a space (0x20) gives %20, and the UTF-8 bytes C3 A9 give %C3%A9.
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

}  // namespace km
