#pragma once

#include <cups/ipp.h>

#include "DeviceSearch/Network/Probe/CupsLibrary.h"

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

namespace km {

// Reads the printer description attributes of a Get-Printer-Attributes response into answer:
// printer-device-id, printer-make-and-model (maker and model from these two), printer-uuid,
// printer-name, printer-info and printer-more-info. A value of another syntax than the attribute's
// own (RFC 8011 5.4), or that is not UTF-8, is left out. Returns whether any of them was read.
bool ProbeReadPrinterAttributes(const CupsLibrary& cups, ipp_t* response, KMProbeAnswer& answer);

}  // namespace km
