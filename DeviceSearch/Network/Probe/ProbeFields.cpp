/*
 * Derives the maker, model and serial number of an answer from an IEEE 1284 device ID, falling
 * back to a make-and-model text.
 */
#include "DeviceSearch/Network/Probe/ProbeFields.h"

#include "DeviceSearch/USB/PrtDrv/DeviceID.h"

namespace km {
namespace {

// Trims spaces, tabs, CRs and LFs, from both ends only.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

void ProbeSetMakerAndModel(KMProbeAnswer& answer, std::string_view deviceId, std::string_view makeAndModel) {
  if (!deviceId.empty()) {
    const auto model = DeviceIDCreateValueList(deviceId, kDeviceIDModelKey, kDeviceIDModelAlternateKey);
    if (model && !trimmed(*model).empty()) {
      answer.model = trimmed(*model);
      const auto maker = DeviceIDCreateValueList(deviceId, kDeviceIDManufacturerKey, kDeviceIDManufacturerAlternateKey);
      answer.maker = maker ? trimmed(*maker) : "";
    }
    const auto serial = DeviceIDCreateValueList(deviceId, kDeviceIDSerialNumberKey, kDeviceIDSerialNumberAlternateKey);
    if (answer.serialNumber.empty() && serial) answer.serialNumber = trimmed(*serial);
    // The device ID's model wins. Without one, makeAndModel below sets the model and may replace
    // the maker.
    if (!answer.model.empty()) return;
  }
  makeAndModel = trimmed(makeAndModel);
  // With "  Kelmot  KM 7700" the maker is "Kelmot" and the model is "KM 7700"; an empty text
  // leaves the model empty and the maker as it was.
  const auto space = makeAndModel.find(' ');
  if (space == std::string_view::npos) {
    answer.model = makeAndModel;
    return;
  }
  answer.maker = makeAndModel.substr(0, space);
  answer.model = trimmed(makeAndModel.substr(space + 1));
}

}  // namespace km
