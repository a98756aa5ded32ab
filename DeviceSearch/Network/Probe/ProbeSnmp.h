#pragma once

#include "DeviceSearch/Network/Probe/ProbeWay.h"

namespace km {

// The SNMP way: one get of the Printer Port Monitor MIB's IEEE 1284 device ID, hrDeviceDescr.1,
// sysName.0 and prtGeneralSerialNumber.1 from the target's first IPv4 address (else its first),
// asked again without each variable the agent does not have. Waits the engine's wait (SnmpWait),
// on port 161, and sees a cancel only before it starts.
KMProbeAnswer ProbeSnmp(const ProbeTarget& target);

}  // namespace km
