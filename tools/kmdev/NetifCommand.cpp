/*
 * Lists the IPv4 interfaces and their addresses, marking the one the library reports as current.
 * The listing comes from the platform layer; the library is asked only for the primary interface's
 * name. Output is one JSON object with an array of interfaces, or a table with one row per
 * address.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DeviceSearch/Network/KMCoreBase/KMSystemConfiguration.h"
#include "platform/NetworkInterfaces.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"

namespace km::kmdev {

int runNetif(const Options& options) {
  if (!options.arguments.empty()) return kExitUsage;
  // The library's address records leave the interface's name out, so the tool lists from the
  // platform layer, which keeps it.
  const Ipv4InterfaceListing listing = systemNetworkInterfaces().listIPv4Interfaces();
  if (!listing.interfaces) {
    std::fprintf(stderr, "kmdev: cannot list the network interfaces: %s\n",
                 listing.error != 0 ? std::strerror(listing.error) : "unknown failure");
    return kExitFailure;
  }
  // The name may be absent, in which case no interface is marked.
  const std::optional<std::string> primary = KMSCCopyCurrentInterfaceName();

  if (options.json) {
    Array interfaces;
    for (const Ipv4Interface& interface : *listing.interfaces) {
      Array addresses;
      for (const Ipv4InterfaceAddress& entry : interface.addresses) {
        Dictionary address{{"address", Value(entry.address)}};
        if (entry.netmask) address.emplace("mask", Value(*entry.netmask));
        if (entry.broadcast) address.emplace("broadcast", Value(*entry.broadcast));
        addresses.emplace_back(std::move(address));
      }
      interfaces.emplace_back(Dictionary{{"name", Value(interface.name)},
                                         {"index", Value(interface.index)},
                                         {"primary", Value(primary == interface.name)},
                                         {"addresses", Value(std::move(addresses))}});
    }
    std::printf("%s\n", toJson(Value(Dictionary{{"interfaces", Value(std::move(interfaces))}})).c_str());
    return kExitOk;
  }

  std::printf("  %-16s %5s  %-15s  %-15s  %s\n", "NAME", "INDEX", "ADDRESS", "MASK", "BROADCAST");
  // An interface with no addresses prints no row here, though in JSON it appears with an empty
  // addresses array.
  for (const Ipv4Interface& interface : *listing.interfaces) {
    for (const Ipv4InterfaceAddress& entry : interface.addresses) {
      // A missing mask or broadcast address shows as "-".
      std::printf("%c %-16s %5u  %-15s  %-15s  %s\n", primary == interface.name ? '*' : ' ', interface.name.c_str(),
                  interface.index, entry.address.c_str(), entry.netmask.value_or("-").c_str(),
                  entry.broadcast.value_or("-").c_str());
    }
  }
  if (primary) std::printf("\n* primary interface (IPv4 default route): %s\n", primary->c_str());
  return kExitOk;
}

}  // namespace km::kmdev
