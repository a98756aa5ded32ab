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
// Its halves, for a probe that waits for all its ways' connects at once: the port the way asks, and
// its answer once the connects to that port have ended, with the child's exchange where an address
// took the connection.
int ProbeContainedPort(const KMProbeOptions& options, KMProbeWay way);
KMProbeAnswer ProbeContainedReached(const ProbeTarget& target, KMProbeWay way, const Reach& reach);

}  // namespace km
