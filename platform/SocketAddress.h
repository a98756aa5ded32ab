#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace km {

// The numeric text of an IPv4 or IPv6 socket address (no port, no scope); nothing for another
// family or a length too short for its family.
std::optional<std::string> ipAddressText(const sockaddr* address, socklen_t length);

// The first address that the resolver gives for host (a name or numeric text), as text.
std::optional<std::string> firstAddressOfHost(const char* host, const char* service);

}  // namespace km
