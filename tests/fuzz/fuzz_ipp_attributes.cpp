// The probe's reading of a Get-Printer-Attributes response from arbitrary octets (an IPP message
// as it comes off the wire): the nesting check, libcups' decoding, the attributes read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "DeviceSearch/Network/Probe/ProbeIppAttributes.h"
#include "platform/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > km::kIppMaxAnswer) return 0;
  const km::CupsLibrary& cups = *km::LazyLibrary<km::CupsLibrary>::open().functions();
  const auto deleter = [&cups](ipp_t* ipp) { cups.ippDelete(ipp); };
  const std::unique_ptr<ipp_t, decltype(deleter)> response(
      km::ProbeIppParse(cups, std::string_view(reinterpret_cast<const char*>(data), size)), deleter);
  if (!response) return 0;
  km::KMProbeAnswer answer;
  const bool read = km::ProbeReadPrinterAttributes(cups, response.get(), answer);
  // Whatever was read is UTF-8 text, and nothing is read from a response without the attributes.
  for (const auto* text : {&answer.maker, &answer.model, &answer.uuid, &answer.deviceId, &answer.name, &answer.info,
                           &answer.moreInfo, &answer.serialNumber}) {
    if (!km::isValidUtf8(*text) || (!read && !text->empty())) __builtin_trap();
  }
  return 0;
}
