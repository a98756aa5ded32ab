#include "DeviceSearch/Network/Http/HttpTarget.h"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

#include "platform/UniqueFd.h"
#include "platform/Wait.h"

namespace km {

const char* HttpFailureText(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::None:
      return "";
    case HttpFailure::NoRoute:
      return "no route";
    case HttpFailure::Refused:
      return "refused";
    case HttpFailure::TimedOut:
      return "timed out";
    case HttpFailure::TlsFailed:
      return "TLS failed";
    case HttpFailure::Cancelled:
      return "cancelled";
    case HttpFailure::Unavailable:
      return "unavailable";
    case HttpFailure::AsksPassword:
      return "asks for a password";
    case HttpFailure::Malformed:
      return "malformed answer";
  }
  return "";
}

void ExchangeLimits::cancel() {
  std::atomic_ref(flag_).store(1, std::memory_order_release);
  stop_.cancel();
}

sockaddr_storage HostSocketAddress(const HostAddress& address, int port) {
  sockaddr_storage to = address.address;
  const auto network = htons(static_cast<std::uint16_t>(port));
  if (to.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(to).sin_port = network;
  if (to.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(to).sin6_port = network;
  return to;
}

HttpFailure ConnectFailure(const ExchangeLimits& limits, int error) {
  if (limits.ended()) return limits.endFailure();
  switch (error) {
    case ECONNREFUSED:
    case ECONNRESET:
      return HttpFailure::Refused;
    case ETIMEDOUT:
      return HttpFailure::TimedOut;
    default:
      return HttpFailure::NoRoute;
  }
}

Reach ReachPort(const HttpTarget& target, int port) {
  const std::size_t count = std::min(target.addresses.size(), kReachMaxAddresses);
  Reach reach;
  if (count == 0) {
    reach.failure = HttpFailure::NoRoute;
    return reach;
  }
  std::deque<UniqueFd> sockets;  // UniqueFd does not move
  std::vector<int> errors(count, EINPROGRESS);
  for (std::size_t i = 0; i < count; ++i) {
    const sockaddr_storage to = HostSocketAddress(target.addresses[i], port);
    sockets.emplace_back(socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (sockets.back().get() < 0) {
      errors[i] = errno;
    } else if (connect(sockets.back().get(), reinterpret_cast<const sockaddr*>(&to), target.addresses[i].length) == 0) {
      errors[i] = 0;
    } else {
      errors[i] = errno;
    }
  }
  for (;;) {
    for (std::size_t i = 0; i < count; ++i) {
      if (errors[i] == 0) {
        reach.address = i;
        return reach;
      }
    }
    const bool waiting = std::find(errors.begin(), errors.end(), EINPROGRESS) != errors.end();
    if (!waiting || target.limits.ended()) break;
    std::vector<pollfd> fds;
    for (std::size_t i = 0; i < count; ++i) fds.push_back({errors[i] == EINPROGRESS ? sockets[i].get() : -1, POLLOUT, 0});
    if (waitFor(fds, &target.limits.stop(), target.limits.deadline()) == WaitResult::Failed) break;
    for (std::size_t i = 0; i < count; ++i) {
      if (!(fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(sockets[i].get(), SOL_SOCKET, SO_ERROR, &error, &length);
      errors[i] = error;
    }
  }
  const int error = errors.front() == EINPROGRESS ? ETIMEDOUT : errors.front();
  reach.failure = ConnectFailure(target.limits, error);
  if (reach.failure != HttpFailure::Cancelled) reach.detail = std::strerror(error);
  return reach;
}

}  // namespace km
