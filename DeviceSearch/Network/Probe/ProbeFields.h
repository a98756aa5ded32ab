#pragma once

#include <string>
#include <string_view>

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

namespace km {

// Maker and model of an answer: the IEEE 1284 device ID's MFG and MDL fields when it names a model,
// else makeAndModel split at its first space ("Kelmot KM-MFP 7700": maker "Kelmot"; a single word
// is the model). A serial number the device ID carries fills an empty serialNumber.
void ProbeSetMakerAndModel(KMProbeAnswer& answer, std::string_view deviceId, std::string_view makeAndModel);

}  // namespace km
