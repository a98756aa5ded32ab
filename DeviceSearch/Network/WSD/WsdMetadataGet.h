#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "DeviceSearch/Network/Http/HttpTarget.h"
#include "DeviceSearch/Network/WSD/WsdSoap.h"
#include "platform/Value.h"

namespace km {

// The outcome of one metadata exchange.
struct WsdMetadataAnswer {
  std::string xaddr;  // the transport address asked last; "" when none could be
  std::string error;  // for people, "" when read: "refused", "HTTP 404", "not XML", ...
  WsdMetadata metadata;

  bool read() const { return error.empty(); }
};

// Transport addresses tried per device: a device lists several, some unreachable from here.
inline constexpr std::size_t kWsdMaxXAddrsTried = 3;

// The transport addresses to ask among xaddrs, in order, kWsdMaxXAddrsTried at most: http and https
// ones whose host is not an address that no device has (isOwnOrSpecialAddress); those at sender
// (the match's own source address) first, then IPv4 hosts (they need no zone), then the others in
// their order. A link-local IPv6 host without a zone gets zone, the interface the match came on.
std::vector<std::string> WsdChooseXAddrs(const std::vector<std::string>& xaddrs, const std::string& zone,
                                         const std::string& sender);

// A WS-Transfer Get of endpoint's metadata, SOAP over HTTP POST to each of xaddrs in turn until one
// reads, in a contained child (Http/Exchange.h); ends by the limits' deadline or cancel, and its
// name lookups also on cancel. Hosts are resolved here, and an address that no device has is never
// asked: a device could otherwise have the client post to services that listen only on this machine.
WsdMetadataAnswer WsdGetMetadata(const std::vector<std::string>& xaddrs, const std::string& endpoint,
                                 ExchangeLimits& limits, const StopToken* cancel = nullptr);

// The exchange itself, as the child runs it: to target's addresses on port, at resource.
WsdMetadataAnswer WsdExchangeMetadata(const HttpTarget& target, int port, bool tls, const std::string& resource,
                                      const std::string& endpoint);

// An answer as the child hands it over, and back.
Dictionary WsdMetadataAnswerToValue(const WsdMetadataAnswer& answer);
WsdMetadataAnswer WsdMetadataAnswerFromValue(const Dictionary& value);

}  // namespace km
