#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/Range/KMRangeSweep.h"
#include "platform/Bundle.h"
#include "search/AddressSearch.h"

namespace km::search {

// What a range search tells as it goes: an address's sweep reply, a probe's result, or the sweep's
// end.
struct RangeNews {
  std::optional<KMSweepReply> swept;
  std::optional<KMProbeResult> probed;
  bool sweepEnded = false;
  bool complete = false;  // with sweepEnded: every address was asked and waited for
};

// The sweep's options from the settings: KMSearchRangeRate packets per second (1 to 10000, else the
// default).
KMSweepOptions rangeSweepOptions(const Bundle& bundle);

// Sweeps addresses (KMSweepAddresses) and probes each that answered SNMP or took a connection to
// the IPP port while the sweep goes on, as the address source probes a device. Each reply is told
// before its probe starts. Returns when every probe has ended, or at once on stop.
void searchRange(const std::vector<std::string>& addresses, const AddressProbe& probe, KMSweepOptions sweep,
                 const BackgroundQuery<RangeNews>::Deliver& deliver, const StopToken& stop);

}  // namespace km::search
