#include "DeviceSearch/Network/Probe/ProbeHttp.h"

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

void setPort(sockaddr_storage& address, int port) {
  if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(address).sin_port = htons(static_cast<uint16_t>(port));
  if (address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(static_cast<uint16_t>(port));
  }
}

// Keeps a wait going while the probe has neither ended nor been cancelled.
int keepWaiting(http_t*, void* limits) { return static_cast<const ProbeLimits*>(limits)->ended() ? 0 : 1; }

// libcups reports every address refused or unreachable alike (EHOSTDOWN); one connect of our own
// to the first address, within what is left of the deadline, tells which.
int connectError(const ProbeAddress& address, int port, const ProbeLimits& limits) {
  sockaddr_storage to = address.address;
  setPort(to, port);
  const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), address.length) != 0) {
    error = errno;
    while (error == EINPROGRESS && !limits.ended()) {
      pollfd watched{fd, POLLOUT, 0};
      const auto slice = std::min<long>(limits.remaining().count(), 100);
      if (poll(&watched, 1, static_cast<int>(slice)) <= 0) continue;
      socklen_t length = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error == EINPROGRESS) error = ETIMEDOUT;
  }
  close(fd);
  return error;
}

KMProbeFailure connectFailure(const ProbeLimits& limits, int error) {
  if (limits.ended()) return limits.endFailure();
  switch (error) {
    case ECONNREFUSED:
    case ECONNRESET:
      return KMProbeFailure::Refused;
    case ETIMEDOUT:
      return KMProbeFailure::TimedOut;
    default:
      return KMProbeFailure::NoRoute;
  }
}

}  // namespace

ProbeHttp ProbeHttpConnect(const ProbeTarget& target, int port, bool tls) {
  ProbeHttp result;
  result.uriHost = ProbeUriHost(target.addresses.front().text);
  result.cups = openCupsLibrary(&result.detail);
  if (!result.cups) {
    result.failure = KMProbeFailure::Unavailable;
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
    sockaddr_storage address = target.addresses[i].address;
    setPort(address, port);
    std::memcpy(&list[i].addr, &address, std::min(sizeof list[i].addr, sizeof address));
    list[i].next = i + 1 < list.size() ? &list[i + 1] : nullptr;
  }
  // A wait of 0 creates the connection without connecting, so that the connect's errno is kept.
  http_t* created = cups.httpConnect2(target.addresses.front().text.c_str(), port, list.data(), AF_UNSPEC,
                                 tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_NEVER, 1, 0, nullptr);
  if (!created) {
    result.failure = KMProbeFailure::NoRoute;
    result.detail = CupsLastErrorText(cups);
    return result;
  }
  result.http = ProbeHttpConnection(created, ProbeHttpCloser{&cups});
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
      result.failure = target.limits.ended() ? target.limits.endFailure() : KMProbeFailure::TlsFailed;
      result.detail = CupsLastErrorText(cups);
      return result;
    }
    if (error == EHOSTDOWN) error = connectError(target.addresses.front(), port, target.limits);
    result.failure = connectFailure(target.limits, error);
    if (error != 0 && result.failure != KMProbeFailure::Cancelled) result.detail = std::strerror(error);
    return result;
  }
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(cups.httpGetFd(http), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    for (const auto& address : target.addresses) {
      if (address.address.ss_family != peer.ss_family) continue;
      sockaddr_storage withPort = address.address;
      setPort(withPort, port);
      if (std::memcmp(&withPort, &peer, std::min<socklen_t>(length, address.length)) == 0) {
        result.uriHost = ProbeUriHost(address.text);
      }
    }
  }
  return result;
}

KMProbeFailure ProbeHttpRequestFailure(const ProbeTarget& target, const ProbeHttp& connection, std::string& detail,
                                       KMProbeFailure malformed) {
  if (target.limits.ended()) return target.limits.endFailure();
  const int error = connection.cups->httpError(connection.http.get());
  // libcups says EINVAL for an answer it cannot read as HTTP, and nothing for a line it cannot hold.
  if (error == 0 || error == EINVAL) {
    detail = "malformed answer";
    return malformed;
  }
  detail = std::strerror(error);
  return error == ETIMEDOUT ? KMProbeFailure::TimedOut : KMProbeFailure::Refused;
}

std::optional<std::string> ProbeHttpReadBody(const ProbeHttp& connection, std::size_t cap) {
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
