#pragma once

#include <variant>

#include "DeviceSearch/Network/WSD/WsdDiscovery.h"
#include "search/BackgroundQuery.h"

namespace km::search {

// What the WS-Discovery source hands over: each device as its metadata exchange ends, then the
// whole discovery once it has ended.
using WsdFinding = std::variant<WsdDevice, WsdDiscovery>;
using WsdQuery = BackgroundQuery<WsdFinding>::Query;

// The system's discovery (WsdDiscover with its default deadlines), ending at once on cancel.
void wsdFindDevices(const BackgroundQuery<WsdFinding>::Deliver& found, const StopToken& cancel);

// The WS-Discovery source's query on a thread of its own.
using WsdSearch = BackgroundQuery<WsdFinding>;

}  // namespace km::search
