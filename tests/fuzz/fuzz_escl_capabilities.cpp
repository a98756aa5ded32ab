// The eSCL ScannerCapabilities reader on arbitrary documents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DeviceSearch/Network/Probe/EsclCapabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const km::EsclCapabilities read = km::EsclReadCapabilities(document);
  // No field outgrows the document: nothing was expanded.
  for (const auto* text : {&read.makeAndModel, &read.serialNumber, &read.uuid}) {
    if (text->size() > size) __builtin_trap();
    if (read.failure != km::EsclReadFailure::None && !text->empty()) __builtin_trap();
  }
  return 0;
}
