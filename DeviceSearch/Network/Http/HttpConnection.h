#pragma once

#include <cups/http.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "DeviceSearch/Network/Http/CupsLibrary.h"
#include "DeviceSearch/Network/Http/HttpTarget.h"

namespace km {

struct HttpCloser {
  const CupsLibrary* cups;
  void operator()(http_t* http) const { cups->httpClose(http); }
};
using HttpHandle = std::unique_ptr<http_t, HttpCloser>;

// A connection to any of the target's addresses on port, over TLS when asked, whose every wait
// ends by the target's deadline or its cancel. Without one (failure not None): failure and detail
// say why.
struct HttpConnection {
  const CupsLibrary* cups = nullptr;  // null when libcups cannot be opened (failure Unavailable)
  HttpHandle http;  // set also when failure is not None
  std::string uriHost;  // the address that answered (or the first one asked), as a URI writes it
  HttpFailure failure = HttpFailure::None;
  std::string detail;
};
HttpConnection HttpConnect(const HttpTarget& target, int port, bool tls);

// The failure of a request on an open connection that brought no answer: the deadline, the cancel,
// the connection lost, or an answer that is not HTTP (a status line or field libcups refuses, one
// longer than it reads): Malformed then, with the detail "malformed answer".
HttpFailure HttpRequestFailure(const HttpTarget& target, const HttpConnection& connection, std::string& detail);

// The body of an answer, one octet beyond cap at most (so that a caller can tell it too large);
// nothing when the connection failed.
std::optional<std::string> HttpReadBody(const HttpConnection& connection, std::size_t cap);

}  // namespace km
