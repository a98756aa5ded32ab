// Property lists from files: the loader, and the writer on whatever the loader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/PropertyList.h"

namespace {

std::optional<km::Value> parse(const std::string& bytes) {
  return km::parsePropertyList(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

[[noreturn]] void fail(const char* what, const std::string& written, const std::optional<std::string>& rewritten) {
  std::fprintf(stderr, "%s\n--- written (%zu)\n%s\n--- rewritten (%zu)\n%s\n", what, written.size(), written.c_str(),
               rewritten ? rewritten->size() : 0, rewritten ? rewritten->c_str() : "(none)");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = km::parsePropertyList(std::span(data, size));
  if (!value) return 0;
  // Whatever was read must be written, and read back to the same list. Lists are compared as
  // XML text: a NaN equals nothing, and the binary writer's sharing of equal objects, which
  // depends on where they lie in memory, makes its octets differ from run to run.
  const auto xml = km::serializePropertyList(*value, km::PlistFormat::Xml);
  if (!xml) fail("cannot write what was read", {}, {});
  for (const auto format : {km::PlistFormat::Xml, km::PlistFormat::Binary}) {
    const auto bytes = km::serializePropertyList(*value, format);
    if (!bytes) fail("cannot write what was read", {}, {});
    const auto back = parse(*bytes);
    if (!back) fail("cannot read what was written", *bytes, {});
    const auto again = km::serializePropertyList(*back, km::PlistFormat::Xml);
    if (again != xml) fail("changed by a round trip", *xml, again);
  }
  return 0;
}
