#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

namespace km::search {

// Whether a device is supported, and the model it goes by.
struct ModelVerdict {
  std::string model;  // the supported model, else the first one named; "" when none was
  bool supported = false;
  bool operator==(const ModelVerdict&) const = default;
};

// Of the models a device's ways name, in the order they are preferred ("" names none): the first
// that supportedModels (the model table's names; none supports nothing) holds, else the first named.
ModelVerdict judgeModels(const std::vector<std::string_view>& models,
                         const std::optional<std::vector<std::string>>& supportedModels);

// A probed device judged by the models its answered ways name, in KMProbeWay order. The probe
// command, the address dialog and the search's address source all take this, so that one device
// is supported for each of them or for none.
ModelVerdict judgeProbe(const KMProbeResult& result, const std::optional<std::vector<std::string>>& supportedModels);

// For KMProbeOptions::settles: an answered way that names a supported model, which makes the device
// supported whatever the other ways would name.
std::function<bool(const KMProbeAnswer&)> settledBySupportedModel(std::optional<std::vector<std::string>> supportedModels);

}  // namespace km::search
