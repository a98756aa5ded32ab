// The probe's reading of a Get-Printer-Attributes response, on a response that libcups decoded from
// arbitrary octets (an IPP message as it comes off the wire).
#include <cups/ipp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "DeviceSearch/Network/Probe/ProbeIppAttributes.h"
#include "platform/Utf8.h"

namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
};

ssize_t readSource(void* context, ipp_uchar_t* buffer, std::size_t bytes) {
  auto* source = static_cast<Source*>(context);
  const std::size_t n = bytes < source->size ? bytes : source->size;
  if (n > 0) std::memcpy(buffer, source->data, n);
  source->data += n;
  source->size -= n;
  return static_cast<ssize_t>(n);
}

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Source source{data, size};
  const std::unique_ptr<ipp_t, IppDeleter> response(ippNew());
  if (ippReadIO(&source, readSource, 1, nullptr, response.get()) != IPP_STATE_DATA) return 0;
  km::KMProbeAnswer answer;
  const bool read = km::ProbeReadPrinterAttributes(*km::openCupsLibrary(), response.get(), answer);
  // Whatever was read is UTF-8 text, and nothing is read from a response without the attributes.
  for (const auto* text : {&answer.maker, &answer.model, &answer.uuid, &answer.deviceId, &answer.name, &answer.info,
                           &answer.moreInfo, &answer.serialNumber}) {
    if (!km::isValidUtf8(*text) || (!read && !text->empty())) __builtin_trap();
  }
  return 0;
}
