#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/StopToken.h"

namespace km {

// One address of the probed host, as the resolver gave it.
struct HostAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;  // numeric, with its zone where it is link-local: "fe80::1%eth0"
};

// The host as the resolver wants it: brackets around an IPv6 literal dropped, and a zone written
// as in a URI ("%25eth0", RFC 6874) turned back into "%eth0".
std::string ResolverHost(std::string_view host);

// Every address of host (a name, or a numeric one) that a stream socket can reach, each once, in
// the resolver's order. On failure: nothing, and error says why. Returns by the deadline, and soon
// after cancel, even while the system resolver still waits.
std::vector<HostAddress> ResolveHost(std::string_view host, std::string& error,
                                       std::chrono::steady_clock::time_point deadline,
                                       const StopToken* cancel = nullptr);

// An address as the host part of a URI: IPv6 in brackets, its zone as "%25zone" (RFC 6874).
std::string UriHost(const std::string& addressText);

}  // namespace km
