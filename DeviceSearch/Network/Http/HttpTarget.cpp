/*
 * Turns failures into text and races TCP connects to one port of a device's addresses to learn
 * which address, if any, takes a connection. PortConnects starts one nonblocking connect per
 * address when built and keeps one errno per socket in errors_, EINPROGRESS while pending. A
 * caller loops watch(), one poll through waitFor, then look(), until done() or the wait ends, and
 * then reads reach(); ReachPort is that loop for a lone caller. ExchangeLimits supplies the
 * deadline and the cancel that end the wait.
 */
#include "DeviceSearch/Network/Http/HttpTarget.h"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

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
  // The int flag is written atomically with release order because it is read from another thread
  // while connects run; the stop token then wakes any wait on stop().
  std::atomic_ref(flag_).store(1, std::memory_order_release);
  stop_.cancel();
}

sockaddr_storage HostSocketAddress(const HostAddress& address, int port) {
  sockaddr_storage to = address.address;
  const auto network = htons(static_cast<std::uint16_t>(port));
  // Only IPv4 and IPv6 addresses get the port, in network byte order; an address of any other
  // family is returned unchanged.
  if (to.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(to).sin_port = network;
  if (to.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(to).sin6_port = network;
  return to;
}

HttpFailure ConnectFailure(const ExchangeLimits& limits, int error) {
  // Checked before errno: once the limits are cancelled or past the deadline, whatever error a
  // connect saw is reported as Cancelled or TimedOut instead.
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
  PortConnects connects(target, port);
  std::vector<pollfd> fds;
  while (!connects.done()) {
    fds.clear();
    connects.watch(fds);
    // Any result other than Ready, such as the deadline or the stop token, ends the loop with
    // connects still pending; reach() then reports them.
    if (waitFor(fds, &target.limits.stop(), target.limits.deadline()) != WaitResult::Ready) break;
    connects.look(fds);
  }
  return connects.reach();
}

PortConnects::PortConnects(const HttpTarget& target, int port) : target_(target) {
  // Ended before the start: nothing is asked.
  if (target.limits.ended()) return;
  // At most kReachMaxAddresses addresses are tried, and errors_ gets one entry per address in
  // address order, even when socket() fails.
  const std::size_t count = std::min(target.addresses.size(), kReachMaxAddresses);
  for (std::size_t i = 0; i < count; ++i) {
    const sockaddr_storage to = HostSocketAddress(target.addresses[i], port);
    sockets_.emplace_back(socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (sockets_.back().get() < 0) {
      errors_.push_back(errno);
    } else if (connect(sockets_.back().get(), reinterpret_cast<const sockaddr*>(&to), target.addresses[i].length) == 0) {
      errors_.push_back(0);
    } else {
      errors_.push_back(errno);
    }
  }
  closeWhenDone();
}

void PortConnects::closeWhenDone() {
  // A device that serves one connection at a time would otherwise wait on this one, not the exchange's.
  if (done()) sockets_.clear();
}

bool PortConnects::done() const {
  // With errors {EINPROGRESS, ECONNREFUSED} this is false; once look() stores 0 or a refusal for
  // the first entry, it becomes true. An empty list counts as done.
  return std::find(errors_.begin(), errors_.end(), 0) != errors_.end() ||
         std::find(errors_.begin(), errors_.end(), EINPROGRESS) == errors_.end();
}

void PortConnects::watch(std::vector<pollfd>& fds) {
  // first_ lets look() find these entries when the caller's vector also holds other watchers'
  // entries, so look() must be given that same vector.
  first_ = fds.size();
  watched_.clear();
  for (std::size_t i = 0; i < errors_.size(); ++i) {
    if (errors_[i] != EINPROGRESS) continue;
    watched_.push_back(i);
    fds.push_back({sockets_[i].get(), POLLOUT, 0});
  }
}

void PortConnects::look(std::span<const pollfd> fds) {
  for (std::size_t n = 0; n < watched_.size(); ++n) {
    if (!(fds[first_ + n].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
    const std::size_t i = watched_[n];
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(sockets_[i].get(), SOL_SOCKET, SO_ERROR, &error, &length);
    errors_[i] = error;
  }
  watched_.clear();
  closeWhenDone();
}

Reach PortConnects::reach() const {
  Reach reach;
  if (errors_.empty()) {
    reach.failure = target_.limits.ended() ? target_.limits.endFailure() : HttpFailure::NoRoute;
    return reach;
  }
  if (const auto taken = std::find(errors_.begin(), errors_.end(), 0); taken != errors_.end()) {
    reach.address = static_cast<std::size_t>(taken - errors_.begin());
    return reach;
  }
  // The failure is judged by the first address alone; one still connecting when the wait ended
  // counts as ETIMEDOUT.
  const int error = errors_.front() == EINPROGRESS ? ETIMEDOUT : errors_.front();
  reach.failure = ConnectFailure(target_.limits, error);
  if (reach.failure != HttpFailure::Cancelled) reach.detail = std::strerror(error);
  return reach;
}

}  // namespace km
