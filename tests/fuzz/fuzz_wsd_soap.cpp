// The WS-Discovery SOAP reader on arbitrary datagrams and metadata documents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DeviceSearch/Network/WSD/WsdSoap.h"

// Runs the WS-Discovery message reader and the metadata reader on the same bytes, and traps when
// either result breaks a size or failure rule.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const km::WsdMessage message = km::WsdReadMessage(document);
  // Nothing outgrows the input: nothing was expanded.
  std::size_t total = message.relatesTo.size();
  for (const auto& match : message.matches) {
    total += match.address.size();
    for (const auto& xaddr : match.xaddrs) total += xaddr.size();
    for (const auto& type : match.types) total += type.name.size();
  }
  if (total > size) __builtin_trap();
  // An XML failure must leave no matches behind; other failures are not checked here, so a partly
  // read message may keep its matches.
  if (message.failure == km::WsdReadFailure::Xml && !message.matches.empty()) __builtin_trap();
  const km::WsdMetadata metadata = km::WsdReadMetadata(document);
  for (const auto* text : {&metadata.manufacturer, &metadata.modelName, &metadata.friendlyName, &metadata.serialNumber}) {
    if (text->size() > size) __builtin_trap();
    // Unlike the message check, any metadata failure, not only an XML one, must leave every text
    // field empty.
    if (metadata.failure != km::WsdReadFailure::None && !text->empty()) __builtin_trap();
  }
  return 0;
}
