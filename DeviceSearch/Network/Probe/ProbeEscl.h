#pragma once

#include "DeviceSearch/Network/Probe/ProbeWay.h"

namespace km {

// The eSCL way: GET /eSCL/ScannerCapabilities over http, or https when tls.
KMProbeAnswer ProbeEscl(const ProbeTarget& target, bool tls);

}  // namespace km
