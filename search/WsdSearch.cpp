/*
 * Runs the system's WS-Discovery, handing found each device as it comes and then the whole
 * discovery.
 */
#include "search/WsdSearch.h"

namespace km::search {

void wsdFindDevices(const BackgroundQuery<WsdFinding>::Deliver& found, const StopToken& cancel) {
  WsdOptions options;
  options.cancel = &cancel;
  found(WsdDiscover(options, [&found](const WsdDevice& device) { found(device); }));
}

}  // namespace km::search
