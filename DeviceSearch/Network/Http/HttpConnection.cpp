#include "DeviceSearch/Network/Http/HttpConnection.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace km {
namespace {

// How often a wait looks at the deadline and the cancel flag.
constexpr double kWaitSliceSeconds = 0.1;

// Keeps a wait going while the probe has neither ended nor been cancelled.
int keepWaiting(http_t*, void* limits) { return static_cast<const ExchangeLimits*>(limits)->ended() ? 0 : 1; }

}  // namespace

HttpConnection HttpConnect(const HttpTarget& target, int port, bool tls) {
  HttpConnection result;
  result.uriHost = UriHost(target.addresses.front().text);
  const auto& library = LazyLibrary<CupsLibrary>::open();
  result.cups = library.functions();
  if (!result.cups) {
    result.failure = HttpFailure::Unavailable;
    result.detail = MissingLibraryText(*library.missing());
    return result;
  }
  const CupsLibrary& cups = *result.cups;
  // libcups sets up its per-thread state at its first call that touches it, which without HOME
  // reads the password database: on a failed connect that comes after the errno is taken, and
  // loses it. Set it up first.
  cups.cupsLastError();
  // libcups copies the list; ours lives on the stack.
  std::vector<http_addrlist_t> list(target.addresses.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const sockaddr_storage address = HostSocketAddress(target.addresses[i], port);
    std::memcpy(&list[i].addr, &address, std::min(sizeof list[i].addr, sizeof address));
    list[i].next = i + 1 < list.size() ? &list[i + 1] : nullptr;
  }
  // A wait of 0 creates the connection without connecting, so that the connect's errno is kept.
  http_t* created = cups.httpConnect2(target.addresses.front().text.c_str(), port, list.data(), AF_UNSPEC,
                                 tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_NEVER, 1, 0, nullptr);
  if (!created) {
    result.failure = HttpFailure::NoRoute;
    result.detail = CupsLastErrorText(cups);
    return result;
  }
  result.http = HttpHandle(created, HttpCloser{&cups});
  http_t* http = created;
  cups.httpSetTimeout(http, kWaitSliceSeconds, keepWaiting, &target.limits);
  const auto wait = target.limits.remaining();
  if (wait.count() <= 0) {
    result.failure = target.limits.endFailure();
    return result;
  }
  if (cups.httpReconnect2(http, static_cast<int>(wait.count()), target.limits.cancelFlag()) != 0) {
    int error = cups.httpError(http);
    if (tls && cups.cupsLastError() == IPP_STATUS_ERROR_CUPS_PKI) {
      result.failure = target.limits.ended() ? target.limits.endFailure() : HttpFailure::TlsFailed;
      result.detail = CupsLastErrorText(cups);
      return result;
    }
    // libcups reports every address refused or unreachable alike (EHOSTDOWN); a connect of our own
    // tells which.
    if (error == EHOSTDOWN) {
      const Reach reach = ReachPort(target, port);
      result.failure = reach.failure == HttpFailure::None ? HttpFailure::NoRoute : reach.failure;
      result.detail = reach.detail;
      return result;
    }
    result.failure = ConnectFailure(target.limits, error);
    if (error != 0 && result.failure != HttpFailure::Cancelled) result.detail = std::strerror(error);
    return result;
  }
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(cups.httpGetFd(http), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    for (const auto& address : target.addresses) {
      if (address.address.ss_family != peer.ss_family) continue;
      const sockaddr_storage withPort = HostSocketAddress(address, port);
      if (std::memcmp(&withPort, &peer, std::min<socklen_t>(length, address.length)) == 0) {
        result.uriHost = UriHost(address.text);
      }
    }
  }
  return result;
}

HttpFailure HttpRequestFailure(const HttpTarget& target, const HttpConnection& connection, std::string& detail) {
  if (target.limits.ended()) return target.limits.endFailure();
  const int error = connection.cups->httpError(connection.http.get());
  // libcups says EINVAL for an answer it cannot read as HTTP, and nothing for a line it cannot hold.
  if (error == 0 || error == EINVAL) {
    detail = "malformed answer";
    return HttpFailure::Malformed;
  }
  detail = std::strerror(error);
  return error == ETIMEDOUT ? HttpFailure::TimedOut : HttpFailure::Refused;
}

std::optional<std::string> HttpReadBody(const HttpConnection& connection, std::size_t cap) {
  std::string body;
  char buffer[8192];
  while (body.size() <= cap) {
    const ssize_t n = connection.cups->httpRead2(connection.http.get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

}  // namespace km
