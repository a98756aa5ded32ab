// Property lists from files: the loader, and the writer on whatever the loader accepts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = km::parsePropertyList(std::span(data, size));
  if (!value) return 0;
  // What was read must survive a round trip through both formats unchanged.
  for (const auto format : {km::PlistFormat::Xml, km::PlistFormat::Binary}) {
    const auto bytes = km::serializePropertyList(*value, format);
    if (!bytes) continue;
    const auto back = km::parsePropertyList(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!back || !(*back == *value)) __builtin_trap();
  }
  return 0;
}
