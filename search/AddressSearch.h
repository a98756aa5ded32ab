#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"
#include "search/BackgroundQuery.h"

namespace km::search {

// Asks one host; ends at once on cancel.
using AddressProbe = std::function<KMProbeResult(const std::string& host, const StopToken& cancel)>;

// The system's probe (KMProbeDevice with its default deadline), which ends as soon as a way names a
// model of supportedModels (the model table's names).
AddressProbe systemProbe(std::optional<std::vector<std::string>> supportedModels);

// Asks every host, several at once, and hands each result to found as its probe ends, on the
// probe's thread. Returns when all have ended.
void probeAddresses(const std::vector<std::string>& hosts, const AddressProbe& probe,
                    const BackgroundQuery<KMProbeResult>::Deliver& found, const StopToken& cancel);

// How each way that did not answer failed: "ipp: timed out; ipps: refused; ...".
std::string waysFailed(const KMProbeResult& result);

}  // namespace km::search
