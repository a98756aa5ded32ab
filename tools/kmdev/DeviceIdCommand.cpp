/*
 * Splits a device ID string, given as the only argument, into its known fields and prints them as
 * a JSON object or as aligned text. The exit status reports whether the ID is recognised as
 * supported, whatever fields were found.
 */
#include <cstdio>

#include "DeviceSearch/USB/PrtDrv/DeviceID.h"
#include "platform/Utf8.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {

int runDeviceId(const Options& options) {
  if (options.arguments.size() != 1) return kExitUsage;
  const std::string& id = options.arguments[0];
  // The check runs before any parsing, so the field lookups only ever see well-formed UTF-8.
  if (!isValidUtf8(id)) {
    std::fprintf(stderr, "kmdev: the device ID is not valid UTF-8\n");
    return kExitFailure;
  }
  struct Field {
    const char* name;
    const char* key;
    const char* alternate;
  };
  // Each field is looked up by its key or by its alternate key.
  static constexpr Field kFields[] = {
      {"manufacturer", kDeviceIDManufacturerKey, kDeviceIDManufacturerAlternateKey},
      {"model", kDeviceIDModelKey, kDeviceIDModelAlternateKey},
      {"command set", kDeviceIDCommandSetKey, kDeviceIDCommandSetAlternateKey},
      {"compatible ID", kDeviceIDCompatibleIDKey, kDeviceIDCompatibleIDAlternateKey},
      {"serial number", kDeviceIDSerialNumberKey, kDeviceIDSerialNumberAlternateKey},
  };
  Dictionary found;
  for (const auto& field : kFields) {
    // Fields the ID lacks are left out of the JSON object and skipped in the text listing.
    if (auto value = DeviceIDCreateValueList(id, field.key, field.alternate)) {
      found.emplace(field.name, Value(std::move(*value)));
    }
  }
  if (options.json) {
    std::printf("%s\n", toJson(Value(found)).c_str());
  } else {
    for (const auto& field : kFields) {
      if (const Value* value = find(found, field.name)) std::printf("%-14s %s\n", field.name, terminalText(*value->string()).c_str());
    }
  }
  // The status depends only on the lookup, so an ID that yields every field can still exit 1.
  return DeviceIDSupportedLookup(id) ? kExitOk : kExitFailure;
}

}  // namespace km::kmdev
