// IEEE 1284 device ID parsing on arbitrary text, locations and lengths.
// Input: 8 bytes location, 8 bytes length, 1 byte delimiter, then the device ID, a zero byte and a
// supported-value list. Missing header bytes count as zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "DeviceSearch/USB/PrtDrv/DeviceID.h"
#include "platform/Utf8.h"

#include "FuzzReader.h"

namespace {

using km::fuzz::Reader;

// Exact-size heap copy, so that the sanitizers see a read one byte past the end.
struct Buffer {
  std::unique_ptr<char[]> bytes;
  std::size_t size;

  explicit Buffer(std::string_view text) : bytes(new char[text.size()]), size(text.size()) {
    if (!text.empty()) std::memcpy(bytes.get(), text.data(), text.size());
  }
  std::string_view view() const { return {bytes.get(), size}; }
};

void checkRange(km::DeviceIDRange range, std::string_view text) {
  if (range.length > 0 &&
      (range.location < 0 || range.location > static_cast<std::int64_t>(text.size()) - range.length)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const auto location = in.take<std::int64_t>();
  const auto length = in.take<std::int64_t>();
  const auto delimiter = in.take<char>();

  const std::string_view rest(reinterpret_cast<const char*>(in.data), in.size);
  const std::size_t split = rest.find('\0');
  const Buffer deviceID(rest.substr(0, split));
  const Buffer supported(split == std::string_view::npos ? std::string_view{} : rest.substr(split + 1));
  // The supported list, zero-terminated, doubles as an arbitrary key.
  const std::string otherKey(supported.view().substr(0, supported.view().find('\0')));

  static constexpr struct {
    const char* key;
    const char* alternateKey;
  } kPairs[] = {
      {km::kDeviceIDCommandSetKey, km::kDeviceIDCommandSetAlternateKey},
      {km::kDeviceIDModelKey, km::kDeviceIDModelAlternateKey},
      {km::kDeviceIDCompatibleIDKey, km::kDeviceIDCompatibleIDAlternateKey},
      {km::kDeviceIDManufacturerKey, km::kDeviceIDManufacturerAlternateKey},
      {km::kDeviceIDSerialNumberKey, km::kDeviceIDSerialNumberAlternateKey},
      {km::kDeviceIDModelKey, nullptr},
      {nullptr, km::kDeviceIDModelAlternateKey},
  };
  const auto id = deviceID.view();
  for (const auto& pair : kPairs) {
    for (const char* alternateKey : {pair.alternateKey, otherKey.c_str()}) {
      const auto value = km::DeviceIDCreateValueList(id, pair.key, alternateKey);
      if (value) {
        // A value is a UTF-8 slice of the ID that neither starts with a blank nor spans a field end.
        if (!km::isValidUtf8(*value) || value->find(';') != std::string::npos ||
            (!value->empty() && value->front() == ' ') || value->size() > id.size()) {
          __builtin_trap();
        }
      }
      const auto range = km::DeviceIDSupportedValue(supported.view(), id, pair.key, alternateKey);
      if (range.length <= 0 && !(range == km::DeviceIDRange{-1, 0})) __builtin_trap();
      checkRange(range, supported.view());
    }
  }

  const auto found = km::DeviceIDSupportedLookup(id);
  if (found != 0 && found != 1) __builtin_trap();

  for (const auto text : {id, supported.view()}) {
    for (const char d : {delimiter, ';', ','}) {
      const auto range = km::DelimitSubstring(text, d, location, length);
      if (length <= 0 && !(range == km::DeviceIDRange{location, length})) __builtin_trap();
      if (length > 0 && range.length < 0) __builtin_trap();
      checkRange(range, text);
    }
  }
  return 0;
}
