#include "platform/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string_view>

#include "platform/FileData.h"
#include "platform/Rtnetlink.h"
#include "platform/UniqueFd.h"
#include "platform/Utf8.h"

namespace km {
namespace {

// Large enough for any datagram the kernel sends on an rtnetlink socket (it sizes dump
// datagrams to at most 32 KiB).
constexpr std::size_t kNetlinkBufferSize = 32 * 1024;

std::optional<std::string> ipv4Text(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return std::nullopt;
  sockaddr_in inet;
  std::memcpy(&inet, address, sizeof inet);
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &inet.sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

enum class Received { Datagram, Foreign, Truncated, Failed };

struct Reception {
  Received kind;
  std::size_t size = 0;
  int error = 0;
};

Reception receiveFromKernel(int fd, std::span<std::uint8_t> buffer) {
  sockaddr_nl sender{};
  iovec io{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  ssize_t size;
  do {
    size = ::recvmsg(fd, &message, 0);
  } while (size < 0 && errno == EINTR);
  if (size < 0) return {Received::Failed, 0, errno};
  // Any local process may send to our port; only the kernel (port 0) speaks for the configuration.
  if (message.msg_namelen != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
    return {Received::Foreign};
  }
  if (message.msg_flags & MSG_TRUNC) return {Received::Truncated};
  return {Received::Datagram, static_cast<std::size_t>(size)};
}

// Reports of link, IPv4 address and IPv4 route changes, coalesced per wake-up.
struct ChangeWatch {
  ChangeWatch(int socket, NetworkInterfaces::ChangeHandler handler) : fd(socket), changed(std::move(handler)) {}

  void drain() {
    bool any = false;
    // A bounded number per wake-up keeps a flood of route updates from starving the run loop; what
    // is left wakes it again.
    for (int i = 0; i < 64; ++i) {
      const Reception reception = receiveFromKernel(fd.get(), buffer);
      if (reception.kind == Received::Failed) {
        // ENOBUFS: the socket overran and reports were lost, so assume a change and go on.
        if (reception.error == ENOBUFS) {
          any = true;
          continue;
        }
        break;  // EAGAIN: nothing left
      }
      if (reception.kind == Received::Truncated) any = true;
      if (reception.kind == Received::Datagram) any = digestRtnetlink({buffer.data(), reception.size}).changed || any;
    }
    if (any) changed();
  }

  UniqueFd fd;
  NetworkInterfaces::ChangeHandler changed;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kNetlinkBufferSize);
};

// A value of machine-info(5), which uses shell quoting; nothing for an unterminated quote.
std::optional<std::string> unquoteShellValue(std::string_view text) {
  std::string value;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        value += c;
      }
    } else if (c == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      // Inside double quotes a backslash only escapes what the shell lets it escape.
      if (quote == '"' && std::string_view("\"\\`$").find(next) == std::string_view::npos) value += c;
      value += next;
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else {
        value += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      value += c;
    }
  }
  if (quote != 0) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::string> prettyHostname(const std::filesystem::path& machineInfo) {
  const FileData file = readFileData(machineInfo, 64 * 1024);
  if (!file.bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(file.bytes->data()), file.bytes->size());
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "PRETTY_HOSTNAME") continue;
    found = unquoteShellValue(trim(line.substr(equals + 1)));  // the last assignment wins
  }
  if (!found || found->empty() || !isValidUtf8(*found)) return std::nullopt;
  return found;
}

}  // namespace

Ipv4InterfaceListing LinuxNetworkInterfaces::listIPv4Interfaces() const {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return {std::nullopt, errno};
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(all, ::freeifaddrs);

  std::map<unsigned, Ipv4Interface> byIndex;
  for (const ifaddrs* entry = all; entry; entry = entry->ifa_next) {
    if (!(entry->ifa_flags & IFF_UP) || !entry->ifa_name) continue;
    auto address = ipv4Text(entry->ifa_addr);
    if (!address) continue;
    // An address with a label ("eth0:1") comes under its label; link names never contain ':'.
    const std::string_view label = entry->ifa_name;
    const std::string name(label.substr(0, label.find(':')));
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) continue;  // the link went away meanwhile
    Ipv4Interface& interface = byIndex[index];
    interface.name = name;
    interface.index = index;
    // IFF_RUNNING is the operational state: the link has carrier (netdevice(7)).
    interface.carrier = (entry->ifa_flags & IFF_RUNNING) != 0;
    interface.multicast = (entry->ifa_flags & IFF_MULTICAST) != 0;
    // ifa_broadaddr shares its storage with ifa_dstaddr; only IFF_BROADCAST says which it holds.
    interface.addresses.push_back({std::move(*address), ipv4Text(entry->ifa_netmask),
                                   (entry->ifa_flags & IFF_BROADCAST) ? ipv4Text(entry->ifa_broadaddr) : std::nullopt});
  }
  std::vector<Ipv4Interface> interfaces;
  interfaces.reserve(byIndex.size());
  for (auto& [index, interface] : byIndex) interfaces.push_back(std::move(interface));
  return {std::move(interfaces), 0};
}

// Read from an RTM_GETROUTE dump rather than /proc/net/route: /proc/net follows the process's
// first thread, not the calling thread's network namespace, and hides multipath hops.
std::optional<std::string> LinuxNetworkInterfaces::primaryInterface() const {
  const UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }

  std::vector<std::uint8_t> buffer(kNetlinkBufferSize);
  std::optional<DefaultRoute> best;
  for (;;) {
    const Reception reception = receiveFromKernel(fd.get(), buffer);
    if (reception.kind == Received::Foreign) continue;
    if (reception.kind != Received::Datagram) return std::nullopt;
    const RtnetlinkDigest digest = digestRtnetlink({buffer.data(), reception.size});
    if (digest.error != 0) return std::nullopt;
    if (digest.defaultRoute && (!best || digest.defaultRoute->metric < best->metric)) best = digest.defaultRoute;
    if (digest.done) break;
  }
  char name[IF_NAMESIZE];
  if (!best || !::if_indextoname(best->interfaceIndex, name)) return std::nullopt;
  return std::string(name);
}

RunLoopSource LinuxNetworkInterfaces::watchChanges(ChangeHandler changed, GMainContext* context) const {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return {};
  auto watch = std::make_shared<ChangeWatch>(fd, std::move(changed));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
  return watchFd(
      fd, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR),
      [watch](GIOCondition) {
        watch->drain();
        return true;
      },
      context);
}

std::optional<std::string> LinuxNetworkInterfaces::computerName() const {
  if (auto pretty = prettyHostname(machineInfo_)) return pretty;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::nullopt;
  return std::string(host);
}

const NetworkInterfaces& systemNetworkInterfaces() {
  // Never destroyed, so that change sources left on a run loop can use it until the process ends.
  static const auto* instance = new LinuxNetworkInterfaces();
  return *instance;
}

}  // namespace km
