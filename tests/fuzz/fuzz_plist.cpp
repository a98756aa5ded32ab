// Property lists from files: the loader, and the writer on whatever the loader accepts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = km::parsePropertyList(std::span(data, size));
  if (!value) return 0;
  // Whatever was read must be written, and read back to the same list (compared as written
  // octets, so that a NaN, which equals nothing, still counts as unchanged).
  for (const auto format : {km::PlistFormat::Xml, km::PlistFormat::Binary}) {
    const auto bytes = km::serializePropertyList(*value, format);
    if (!bytes) __builtin_trap();
    const auto back = km::parsePropertyList(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!back || km::serializePropertyList(*back, format) != bytes) __builtin_trap();
  }
  return 0;
}
