#pragma once

#include "DeviceSearch/Network/Http/HttpTarget.h"
#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

namespace km {

// What every way is given: where to ask, on which ports, until when.
struct ProbeTarget : HttpTarget {
  const KMProbeOptions& options;
};

// The probe's word for an exchange's failure; malformed is what an answer that is not HTTP means
// to the way that asked (not an IPP printer, not an eSCL scanner).
KMProbeFailure ProbeFailure(HttpFailure failure, KMProbeFailure malformed);

}  // namespace km
