#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace km {

// The numeric text of an IPv4 or IPv6 socket address (no port, no scope); nothing for another
// family or a length too short for its family.
std::optional<std::string> ipAddressText(const sockaddr* address, socklen_t length);

// Whether address is a loopback address: 127.0.0.0/8, ::1 or an IPv4-mapped 127.0.0.0/8. Such an
// address names the machine that reads it, never the device that announced it.
bool isLoopbackAddress(const sockaddr* address);

// Whether address is one that no device on the network has: loopback, unspecified, multicast,
// the IPv4 broadcast, or one of this machine's own addresses (asked of the system each call).
bool isOwnOrSpecialAddress(const sockaddr* address);

// The numeric text of an IPv4 or IPv6 address in a form another program can connect to: a
// link-local IPv6 address carries its zone, "fe80::1%eth0" (RFC 4007 §11), the interface's index
// when it has no name. Nothing for a link-local address without a zone, or where ipAddressText
// gives nothing.
std::optional<std::string> usableAddressText(const sockaddr* address, socklen_t length);

// The first address that the resolver gives for host (a name or numeric text), as text.
std::optional<std::string> firstAddressOfHost(const char* host, const char* service);

}  // namespace km
