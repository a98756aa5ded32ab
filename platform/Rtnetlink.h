#pragma once

#include <cstdint>
#include <optional>
#include <span>

// Reading of rtnetlink datagrams (rtnetlink(7)). They are outside input: every length is checked
// against the datagram before anything behind it is read.
namespace km {

struct DefaultRoute {
  unsigned interfaceIndex = 0;
  std::uint32_t metric = 0;  // RTA_PRIORITY; lower wins
};

// What one datagram says, as far as the interface layer cares.
struct RtnetlinkDigest {
  // A link message, an IPv4 address message, or an IPv4 default route of the main table.
  bool changed = false;
  bool done = false;  // NLMSG_DONE: the end of a dump
  int error = 0;      // errno carried by an NLMSG_ERROR that is not an acknowledgement
  // The lowest-metric IPv4 unicast default route of the main table announced as new; on equal
  // metrics the first one.
  std::optional<DefaultRoute> defaultRoute;
};

// datagram.data() must be aligned for nlmsghdr, as a receive buffer is; a misaligned or malformed
// tail is ignored.
RtnetlinkDigest digestRtnetlink(std::span<const std::uint8_t> datagram);

}  // namespace km
