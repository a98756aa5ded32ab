#pragma once

#include <string>
#include <vector>

#include "DeviceSearch/Network/Probe/ProbeWay.h"
#include "DeviceSearch/Network/WSD/WsdSoap.h"

namespace km {

// The outcome of one metadata exchange.
struct WsdMetadataAnswer {
  std::string xaddr;  // the transport address asked; "" when none could be
  std::string error;  // for people, "" when read: "refused", "HTTP 404", "not XML", ...
  WsdMetadata metadata;

  bool read() const { return error.empty(); }
};

// The transport address to ask among xaddrs: the first http or https one, an IPv4 host preferred
// (it needs no zone); a link-local IPv6 host without a zone gets zone, the interface the match came
// on. "" when there is none.
std::string WsdChooseXAddr(const std::vector<std::string>& xaddrs, const std::string& zone);

// A WS-Transfer Get of endpoint's metadata, SOAP over HTTP POST to xaddr through libcups; ends by
// the limits' deadline or cancel, and its name lookup also on cancel.
WsdMetadataAnswer WsdGetMetadata(const std::string& xaddr, const std::string& endpoint, ProbeLimits& limits,
                                 const SnmpCancel* cancel = nullptr);

}  // namespace km
