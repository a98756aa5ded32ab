// Arbitrary GET_DEVICE_ID answers and string descriptors through URI formation, directly and
// through the USB monitor on the in-memory bus.
// Input: 3 bytes of string indexes (manufacturer, product, serial number), then up to four blobs,
// each a 2-byte big-endian length and that many bytes: the GET_DEVICE_ID answer and the string
// descriptors of indexes 1, 2 and 3. A missing blob makes its request stall.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "DeviceSearch/USB/KMUSBMonitor.h"
#include "DeviceSearch/USB/PrtDrv/USBDeviceURI.h"
#include "platform/Utf8.h"
#include "platform/usb/MemoryUsbBus.h"

namespace {

using km::usb::test::ControlAnswer;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;

  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::optional<km::Bytes> blob() {
    if (size < 2) return std::nullopt;
    std::size_t length = (static_cast<std::size_t>(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;
    if (length > size) length = size;
    km::Bytes out(data, data + length);
    data += length;
    size -= length;
    return out;
  }
};

void checkURI(const std::string& uri) {
  if (uri.rfind("usb://", 0) != 0) __builtin_trap();
  if (uri.find("?serial=") == std::string::npos && uri.find("?location=") == std::string::npos) __builtin_trap();
  // Every part is escaped: only printable ASCII without blanks or quotation marks remains.
  for (const char c : uri) {
    if (c <= ' ' || c > '~' || c == '"' || c == '~') __builtin_trap();
  }
}

void checkField(const std::string& value) {
  if (value.size() > 255 || !km::isValidUtf8(value) || value.find_first_of(";\"") != std::string::npos) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  km::usb::test::PrinterScript script;
  script.identity = {km::kKMUSBMakerVendorID, 1, 0x01200000, "fuzz"};
  script.manufacturerIndex = in.byte();
  script.productIndex = in.byte();
  script.serialNumberIndex = in.byte();
  script.deviceIDAnswer = in.blob();
  for (std::uint8_t index = 1; index <= 3; ++index) {
    if (auto descriptor = in.blob()) script.strings[index] = std::move(*descriptor);
  }

  auto device = km::usb::test::makePrinter(script);
  km::usb::Interface interface(device, device->interfaces().front());
  if (const auto uri = km::createDeviceURI(&interface, 0x01200000)) checkURI(*uri);

  auto bus = std::make_shared<km::usb::test::MemoryBus>();
  bus->plug({km::usb::test::makePrinter(script)});
  const km::KMUSBServiceContext context{[](const km::MyPrivateData& record) {
                                          checkField(record.MFG);
                                          checkField(record.MDL);
                                          checkURI(record.deviceURI);
                                          return 0;
                                        },
                                        nullptr};
  if (km::KMUSBMonitoringStart(&context, {bus, nullptr, nullptr}) != 0) __builtin_trap();
  km::KMUsBMonitoringEnd();
  return 0;
}
