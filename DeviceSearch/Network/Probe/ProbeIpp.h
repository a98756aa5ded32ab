#pragma once

#include "DeviceSearch/Network/Probe/ProbeWay.h"

namespace km {

// The IPP way: Get-Printer-Attributes over ipp, or ipps when tls, on the resource paths printers
// commonly serve, one after the other on one connection until one answers as a printer.
KMProbeAnswer ProbeIpp(const ProbeTarget& target, bool tls);

}  // namespace km
