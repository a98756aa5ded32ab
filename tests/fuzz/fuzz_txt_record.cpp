// TXT records (RFC 6763 §6) from the network: the service functions' reader and the DNS-SD module's
// record filler on arbitrary bytes. Input: the TXT record in wire form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"
#include "platform/Utf8.h"

namespace {

void mustBeText(const std::optional<std::string>& text) {
  if (text && !km::isValidUtf8(*text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > UINT16_MAX) return 0;  // a TXT record's length is a 16-bit number
  // Exact-size heap copy, so that the sanitizers see a read one byte past the end.
  const std::unique_ptr<std::uint8_t[]> txt(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(txt.get(), data, size);
  const km::Bytes bytes(txt.get(), txt.get() + size);

  if (const auto items = km::createDictionaryWithTxtData(bytes)) {
    for (const auto& [key, value] : *items) {
      if (key.empty() || key.find('=') != std::string::npos || (value && value->size() > 254)) __builtin_trap();
    }
  }
  for (const char* type : {"_ipp._tcp.", "_printer._tcp.", "_pdl-datastream._tcp.", "_scanner._tcp.", "_http._tcp."}) {
    const km::NetServiceRef service = km::NetService::create("local.", type, "Fuzz");
    service->setTxtData(bytes);
    mustBeText(km::KMNetServiceCopyModelNameFromService(service.get()));
    mustBeText(km::KMNetServiceCopyVendorNameFromService(service.get()));
    mustBeText(km::KMNetServiceCopyLocationFromService(service.get()));
    const int airPrint = km::KMNetServiceIsEnableAirPrintFromService(service.get());
    if (airPrint != 0 && airPrint != 1) __builtin_trap();
  }

  const auto length = static_cast<std::uint16_t>(size);
  for (const char* key : {"usb_MDL", "note", "", "a"}) mustBeText(km::kmCopyCFStringFromTXTRecordValue(length, txt.get(), key));
  km::Dictionary record;
  km::kmCompensationServiceInstanceDictWithTXTRecord(nullptr, 0, length, txt.get(), &record);
  const km::Value* keys = km::find(record, km::kKMmDNSServiceTXTRecordKeysKey);
  if (!keys || !keys->array() || !km::find(record, km::kKMmDNSServiceLocationInfoKey)) __builtin_trap();
  for (const km::Value& key : *keys->array()) {
    if (!key.string() || key.string()->empty() || !km::isValidUtf8(*key.string())) __builtin_trap();
  }
  for (const auto& [key, value] : record) {
    if (value.string() && !km::isValidUtf8(*value.string())) __builtin_trap();
  }
  return 0;
}
