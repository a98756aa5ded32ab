#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPTransport.h"
#include "platform/SocketAddress.h"
#include "platform/UniqueFd.h"
#include "platform/Wait.h"

namespace km {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfo = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// text as a numeric host (no name lookup, so no traffic) at port, for a datagram socket; the first
// result is the one to use. Empty on failure.
AddrInfo resolve(std::string_view text, int port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string host(text);
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return nullptr;
  return AddrInfo(list);
}

// Non-blocking: every wait is a poll that also watches the cancel.
int openSocket(int family, bool broadcast) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  if (fd >= 0 && broadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The socket ready for events; a failed poll counts as the deadline.
WaitResult waitOn(int socket, short events, SnmpClock::time_point deadline, const StopToken* cancel) {
  pollfd entry{socket, events, 0};
  const WaitResult result = waitFor(std::span(&entry, 1), cancel, Deadline(deadline));
  return result == WaitResult::Failed ? WaitResult::TimedOut : result;
}

class UdpChannel final : public SnmpChannel {
 public:
  UdpChannel(int fd, std::vector<AddrInfo> destinations, const StopToken* cancel)
      : socket_(fd), destinations_(std::move(destinations)), cancel_(cancel) {}

  bool send(std::span<const std::uint8_t> datagram, SnmpClock::time_point deadline) override {
    bool sent = false;
    for (const AddrInfo& to : destinations_) {
      if (waitOn(socket_.get(), POLLOUT, deadline, cancel_) != WaitResult::Ready) return sent;
      sent |= ::sendto(socket_.get(), datagram.data(), datagram.size(), 0, to->ai_addr, to->ai_addrlen) > 0;
    }
    return sent;
  }

  int descriptor() const override { return socket_.get(); }

  SnmpReceived receive(std::span<std::uint8_t> room, SnmpClock::time_point deadline) override {
    while (true) {
      // Past the deadline the socket is still read once, without waiting: a caller whose own wait
      // saw the descriptor readable receives so.
      const bool past = SnmpClock::now() >= deadline;
      if (past) {
        if (cancel_ != nullptr && cancel_->cancelled()) return {SnmpReceiveStatus::Cancelled, 0, {}};
      } else {
        switch (waitOn(socket_.get(), POLLIN, deadline, cancel_)) {
          case WaitResult::Ready: break;
          case WaitResult::Stopped: return {SnmpReceiveStatus::Cancelled, 0, {}};
          case WaitResult::TimedOut:
          case WaitResult::Failed: return {SnmpReceiveStatus::TimedOut, 0, {}};
        }
      }
      sockaddr_storage from{};
      iovec part{room.data(), room.size()};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      // An error (an ICMP port unreachable reported on the connected socket, say) is not an
      // answer: the wait goes on.
      const ssize_t received = ::recvmsg(socket_.get(), &message, 0);
      if (received < 0) {
        if (past && (errno == EAGAIN || errno == EWOULDBLOCK)) return {SnmpReceiveStatus::TimedOut, 0, {}};
        continue;
      }
      std::string sender =
          ipAddressText(reinterpret_cast<const sockaddr*>(&from), message.msg_namelen).value_or(std::string());
      // The kernel drops the rest of a datagram that does not fit and says so; decoding what is left
      // would report a well-formed answer as malformed.
      if ((message.msg_flags & MSG_TRUNC) != 0) return {SnmpReceiveStatus::TooLarge, 0, std::move(sender)};
      return {SnmpReceiveStatus::Datagram, static_cast<std::size_t>(received), std::move(sender)};
    }
  }

 private:
  UniqueFd socket_;
  std::vector<AddrInfo> destinations_;
  const StopToken* cancel_;
};

class UdpTransport final : public SnmpTransport {
 public:
  std::unique_ptr<SnmpChannel> openUnicast(std::string_view address, int port, const StopToken* cancel) override {
    AddrInfo to = resolve(address, port);
    if (!to) return nullptr;
    const int fd = openSocket(to->ai_family, false);
    // Connected, the kernel passes on datagrams from the agent's address only (and reports its
    // ICMP errors); other senders cannot slip an answer in.
    if (fd < 0 || ::connect(fd, to->ai_addr, to->ai_addrlen) < 0) {
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    std::vector<AddrInfo> destinations;
    destinations.push_back(std::move(to));
    return std::make_unique<UdpChannel>(fd, std::move(destinations), cancel);
  }

  std::unique_ptr<SnmpChannel> openBroadcast(std::span<const std::string> addresses, int port,
                                             const StopToken* cancel) override {
    std::vector<AddrInfo> destinations;
    for (const std::string& address : addresses) {
      AddrInfo to = resolve(address, port);
      if (to && to->ai_family == AF_INET) destinations.push_back(std::move(to));
    }
    if (destinations.empty()) return nullptr;
    const int fd = openSocket(AF_INET, true);
    if (fd < 0) return nullptr;
    return std::make_unique<UdpChannel>(fd, std::move(destinations), cancel);
  }
};

}  // namespace

SnmpTransport& udpSnmpTransport() {
  static UdpTransport transport;
  return transport;
}

bool SnmpNumericAddress(std::string_view text) { return resolve(text, 161) != nullptr; }

}  // namespace km
