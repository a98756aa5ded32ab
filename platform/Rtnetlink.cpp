/*
 * Reduces one rtnetlink datagram to a digest: whether links, IPv4 addresses or IPv4 default routes
 * in the main table changed, the lowest-metric interface of the default routes it announces, and
 * whether the dump ended or failed. digestRtnetlink walks the messages with the netlink macros,
 * handing route messages to digestRoute, which reads table, output interface, metric and multipath
 * attributes.
 */
#include "platform/Rtnetlink.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace km {
namespace {

// NLMSG_OK compares the unsigned nlmsg_len with the remainder, which stays signed so that
// NLMSG_NEXT can take it below zero after a bad length.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
bool messageFits(const nlmsghdr* header, int length) { return NLMSG_OK(header, length); }
#pragma GCC diagnostic pop

std::optional<std::uint32_t> u32Attribute(const rtattr* attribute) {
  // A payload shorter than four bytes yields nothing instead of reading past it.
  if (RTA_PAYLOAD(attribute) < sizeof(std::uint32_t)) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, RTA_DATA(attribute), sizeof value);
  return value;
}

// The first hop of an RTA_MULTIPATH list. RTNH_OK reads rtnh_len before it checks that a whole
// rtnexthop fits, so the payload size is checked first.
std::optional<std::uint32_t> firstHopInterface(const rtattr* attribute) {
  const int length = static_cast<int>(RTA_PAYLOAD(attribute));
  if (length < static_cast<int>(sizeof(rtnexthop))) return std::nullopt;
  const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
  if (!RTNH_OK(hop, length) || hop->rtnh_ifindex <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(hop->rtnh_ifindex);
}

void digestRoute(const nlmsghdr* header, RtnetlinkDigest& digest) {
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
  // Only IPv4 routes with a zero-length destination prefix, that is default routes, are
  // considered.
  if (route->rtm_family != AF_INET || route->rtm_dst_len != 0) return;

  std::uint32_t table = route->rtm_table;  // RTA_TABLE, when present, holds tables above 255
  std::optional<std::uint32_t> interface;
  std::uint32_t metric = 0;
  int length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    switch (attribute->rta_type) {
      case RTA_TABLE:
        if (auto value = u32Attribute(attribute)) table = *value;
        break;
      case RTA_OIF:
        if (auto value = u32Attribute(attribute)) interface = *value;
        break;
      case RTA_PRIORITY:
        if (auto value = u32Attribute(attribute)) metric = *value;
        break;
      case RTA_MULTIPATH:
        // RTA_OIF wins when both appear; otherwise the first hop of a multipath route supplies the
        // interface.
        if (!interface) interface = firstHopInterface(attribute);
        break;
      default:
        break;
    }
  }
  if (table != RT_TABLE_MAIN) return;
  // Set for any main-table default route message, deletions included.
  digest.changed = true;
  if (header->nlmsg_type != RTM_NEWROUTE || route->rtm_type != RTN_UNICAST || !interface || *interface == 0) return;
  // The lowest metric wins: routes with metrics 600 and 100 leave the one at 100.
  if (!digest.defaultRoute || metric < digest.defaultRoute->metric) digest.defaultRoute = DefaultRoute{*interface, metric};
}

}  // namespace

RtnetlinkDigest digestRtnetlink(std::span<const std::uint8_t> datagram) {
  RtnetlinkDigest digest;
  // A misaligned buffer yields an empty digest, since the headers are read in place.
  if (reinterpret_cast<std::uintptr_t>(datagram.data()) % alignof(nlmsghdr) != 0) return digest;
  // The netlink macros work on a signed int remainder, so the size is clamped to INT_MAX.
  int length = static_cast<int>(std::min<std::size_t>(datagram.size(), INT_MAX));
  for (const auto* header = reinterpret_cast<const nlmsghdr*>(datagram.data()); messageFits(header, length);
       header = NLMSG_NEXT(header, length)) {
    switch (header->nlmsg_type) {
      case NLMSG_DONE:
        digest.done = true;
        return digest;
      case NLMSG_ERROR:
        // An acknowledgement carries 0, a failure a negated errno; anything else is malformed.
        if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
          const int error = static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
          // An error of -13 becomes 13; a positive or implausibly large value becomes EPROTO.
          digest.error = error <= 0 && error > -4096 ? -error : EPROTO;
        } else {
          digest.error = EPROTO;
        }
        // A zero acknowledgement lets the walk continue; any failure ends it at once.
        if (digest.error != 0) return digest;
        break;
      case RTM_NEWLINK:
      case RTM_DELLINK:
        digest.changed = true;
        break;
      case RTM_NEWADDR:
      case RTM_DELADDR:
        // Address messages count only for IPv4 and only when long enough to read their family.
        if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg)) &&
            static_cast<const ifaddrmsg*>(NLMSG_DATA(header))->ifa_family == AF_INET) {
          digest.changed = true;
        }
        break;
      case RTM_NEWROUTE:
      case RTM_DELROUTE:
        digestRoute(header, digest);
        break;
      default:
        break;
    }
  }
  return digest;
}

}  // namespace km
