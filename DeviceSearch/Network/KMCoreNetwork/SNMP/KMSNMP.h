#pragma once

// SNMPv1 client module: the BER codec and, on top of it, the request engine.

// Codec: message records and their octets.
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPBer.h"

// Request engine: declared below this line when it is added.
