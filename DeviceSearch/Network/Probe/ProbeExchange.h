#pragma once

#include "DeviceSearch/Network/Http/Exchange.h"
#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"
#include "DeviceSearch/Network/Probe/ProbeWay.h"
#include "platform/Value.h"

namespace km {

Dictionary ProbeAnswerToValue(const KMProbeAnswer& answer);
KMProbeAnswer ProbeAnswerFromValue(const Dictionary& value, KMProbeWay way);

// The ipp, ipps, escl and escls ways of a probe, each in a child.
KMProbeAnswer ProbeContained(const ProbeTarget& target, KMProbeWay way);

}  // namespace km
