#pragma once

#include "platform/NetworkInterfaces.h"
#include "platform/Value.h"
#include "search/BackgroundQuery.h"

namespace km::search {

// Hands each device record (KMDevice) found to found, on the calling thread.
using SnmpFound = BackgroundQuery<Dictionary>::Deliver;
using SnmpQuery = BackgroundQuery<Dictionary>::Query;

// The printers on the local IPv4 networks that answer SNMP, for those that do not announce
// themselves over multicast DNS: a broadcast get of the IEEE 1284 device ID that the Printer Port
// Monitor MIB keeps (ppmPrinterIEEE1284DeviceId.1), then one of hrDeviceDescr.1 (RFC 2790) for the
// agents that did not answer the first. Model, maker and serial number come from the device ID's
// MDL, MFG and SN fields; an agent without a model is passed over. hrDeviceDescr gives the model
// alone. Blocks for two SNMP waits (setting KMSNMPWaitMilliseconds), or until cancel.
void snmpFindPrinters(const SnmpFound& found, const StopToken& cancel,
                      const NetworkInterfaces& system = systemNetworkInterfaces());

// The SNMP source's query on a thread of its own.
using SnmpSearch = BackgroundQuery<Dictionary>;

}  // namespace km::search
