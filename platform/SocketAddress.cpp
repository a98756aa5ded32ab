/*
 * Converts socket addresses to numeric text and classifies them. ipAddressText checks the length
 * and family before reading the address, and usableAddressText and firstAddressOfHost build on it.
 * isOwnOrSpecialAddress first rules out special ranges by arithmetic and only then asks getifaddrs
 * for the machine's addresses.
 */
#include "platform/SocketAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace km {

std::optional<std::string> ipAddressText(const sockaddr* address, socklen_t length) {
  if (!address) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = nullptr;
  // The length must cover the whole structure of its family before sin_addr or sin6_addr is read.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  } else {
    return std::nullopt;
  }
  if (!inet_ntop(address->sa_family, bytes, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

bool isLoopbackAddress(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family != AF_INET6) return false;
  const in6_addr& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  // Byte 12 is the first octet of the embedded IPv4 address.
  return IN6_IS_ADDR_LOOPBACK(&in6) || (IN6_IS_ADDR_V4MAPPED(&in6) && in6.s6_addr[12] == 127);
}

bool isOwnOrSpecialAddress(const sockaddr* address) {
  if (!address || isLoopbackAddress(address)) return true;
  if (address->sa_family == AF_INET) {
    const in_addr_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    if (ip == INADDR_ANY || ip == INADDR_BROADCAST || IN_MULTICAST(ip)) return true;
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&in6) || IN6_IS_ADDR_MULTICAST(&in6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6)) {
      sockaddr_in mapped{};
      mapped.sin_family = AF_INET;
      std::memcpy(&mapped.sin_addr, &in6.s6_addr[12], 4);
      return isOwnOrSpecialAddress(reinterpret_cast<const sockaddr*>(&mapped));
    }
  } else {
    // Another family is treated as special, like a null address.
    return true;
  }
  ifaddrs* list = nullptr;
  // If the interface list cannot be read, the address is not counted as own.
  if (getifaddrs(&list) != 0) return false;
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    const sockaddr* own = entry->ifa_addr;
    if (!own || own->sa_family != address->sa_family) continue;
    const bool same =
        own->sa_family == AF_INET
            ? reinterpret_cast<const sockaddr_in*>(own)->sin_addr.s_addr ==
                  reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr
            : IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(own)->sin6_addr,
                                 &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    if (same) return true;
  }
  return false;
}

std::optional<std::string> usableAddressText(const sockaddr* address, socklen_t length) {
  auto text = ipAddressText(address, length);
  // ipAddressText gives nothing for a null address, so address is non-null whenever text is.
  if (!text || address->sa_family != AF_INET6) return text;
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
  if (!IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) return text;
  // Without a zone a link-local address cannot be reached, so it gives nothing.
  if (in6->sin6_scope_id == 0) return std::nullopt;
  char name[IF_NAMESIZE] = {};
  *text += '%';
  *text += if_indextoname(in6->sin6_scope_id, name) ? std::string(name) : std::to_string(in6->sin6_scope_id);
  return text;
}

std::optional<std::string> firstAddressOfHost(const char* host, const char* service) {
  if (!host) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps each address from appearing once per type in the results.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, service, &hints, &found) != 0 || !found) return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> results(found, freeaddrinfo);
  // Only the first result is used, IPv4 or IPv6 in the resolver's order.
  return ipAddressText(found->ai_addr, found->ai_addrlen);
}

}  // namespace km
