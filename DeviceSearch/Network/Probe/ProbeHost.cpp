/*
 * Turns a host, as a user writes it, into the name getaddrinfo takes, and resolves it into a list
 * of distinct usable addresses. It also writes an address back as a URI host. The two conversions
 * undo each other's zone escaping: "%25" in a URI, "%" for the resolver.
 */
#include "DeviceSearch/Network/Probe/ProbeHost.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/SocketAddress.h"

namespace km {

std::string ProbeResolverHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string text(host);
  // The "%25" zone escape is undone only in text with a colon, that is an IPv6 literal:
  // "[fe80::1%25eth0]" becomes "fe80::1%eth0".
  if (const auto zone = text.find("%25"); zone != std::string::npos && text.find(':') != std::string::npos) {
    text.erase(zone + 1, 2);
  }
  return text;
}

std::vector<ProbeAddress> ProbeResolve(std::string_view host, std::string& error) {
  const std::string name = ProbeResolverHost(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (name.empty()) {
    error = "no host given";
    return {};
  }
  if (const int status = getaddrinfo(name.c_str(), nullptr, &hints, &list); status != 0) {
    error = gai_strerror(status);
    return {};
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, freeaddrinfo);
  std::vector<ProbeAddress> addresses;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    // A longer entry would not fit the memcpy into address below.
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    auto text = usableAddressText(entry->ai_addr, entry->ai_addrlen);
    if (!text) continue;
    const auto same = [&](const ProbeAddress& known) { return known.text == *text; };
    // An address already listed is kept once, at its first place.
    if (std::any_of(addresses.begin(), addresses.end(), same)) continue;
    ProbeAddress address;
    std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    address.text = std::move(*text);
    addresses.push_back(std::move(address));
  }
  if (addresses.empty()) error = "no usable address";
  return addresses;
}

std::string ProbeUriHost(const std::string& addressText) {
  // IPv4 text stays as it is. IPv6 text is bracketed with its zone escaped: "fe80::1%eth0" gives
  // "[fe80::1%25eth0]".
  if (addressText.find(':') == std::string::npos) return addressText;
  std::string text = addressText;
  if (const auto zone = text.find('%'); zone != std::string::npos) text.insert(zone + 1, "25");
  return "[" + text + "]";
}

}  // namespace km
