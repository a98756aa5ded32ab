#pragma once

#include <cups/http.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "DeviceSearch/Network/Probe/CupsLibrary.h"
#include "DeviceSearch/Network/Probe/ProbeWay.h"

namespace km {

struct ProbeHttpCloser {
  const CupsLibrary* cups;
  void operator()(http_t* http) const { cups->httpClose(http); }
};
using ProbeHttpConnection = std::unique_ptr<http_t, ProbeHttpCloser>;

// A connection to any of the target's addresses on port, over TLS when asked, whose every wait
// ends by the target's deadline or its cancel. Without one (failure not None): failure and detail
// say why.
struct ProbeHttp {
  const CupsLibrary* cups = nullptr;  // null when libcups cannot be opened (failure Unavailable)
  ProbeHttpConnection http;  // set also when failure is not None
  std::string uriHost;  // the address that answered (or the first one asked), as a URI writes it
  KMProbeFailure failure = KMProbeFailure::None;
  std::string detail;
};
ProbeHttp ProbeHttpConnect(const ProbeTarget& target, int port, bool tls);

// The failure of a request on an open connection that brought no answer: the deadline, the cancel,
// the connection lost, or an answer that is not HTTP (a status line or field libcups refuses, one
// longer than it reads): malformed then, with the detail "malformed answer".
KMProbeFailure ProbeHttpRequestFailure(const ProbeTarget& target, const ProbeHttp& connection, std::string& detail,
                                       KMProbeFailure malformed);

// The body of an answer, one octet beyond cap at most (so that a caller can tell it too large);
// nothing when the connection failed.
std::optional<std::string> ProbeHttpReadBody(const ProbeHttp& connection, std::size_t cap);

}  // namespace km
