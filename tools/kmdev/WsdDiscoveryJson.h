#pragma once

#include "DeviceSearch/Network/WSD/WsdDiscovery.h"
#include "platform/Value.h"

namespace km::kmdev {

// {"state", "reason"?, "interfaces", "devices": [{"endpoint", "uuid", "from", "types", "xaddrs",
// "printer", "scanner", "metadata": {...}}], "refused", "refusedCount", "cancelled"}; types as
// "{namespace}name".
Value wsdDiscoveryValue(const WsdDiscovery& discovery);

}  // namespace km::kmdev
