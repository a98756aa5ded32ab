#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/WideArea/ResolverConfig.h"
#include "platform/LazyLibrary.h"
#include "platform/StopToken.h"
#include "platform/Value.h"

// Wide-area DNS-SD (RFC 6763 over unicast DNS): the services an administrator publishes in the DNS
// for networks that multicast DNS does not span. The questions go through DnsQueries (c-ares), the
// answers are read by DnsMessage, within its bounds.
namespace km::widearea {

// Domains browsed at most, those the configuration names and those their browse-domain records add.
inline constexpr std::size_t kMaxDomains = 16;
// The configuration's domains are 0 deep; the domains their b._dns-sd._udp records name 1; those
// records' own are read no further.
inline constexpr int kMaxBrowseDepth = 1;
// Services of one domain, whatever their types.
inline constexpr std::size_t kMaxServicesPerDomain = 1000;
inline constexpr std::size_t kMaxAddressesPerHost = 16;
// Within the search's first period.
inline constexpr std::chrono::milliseconds kWideAreaDeadline{4500};

// A domain browsed, and where it came from.
struct BrowseDomain {
  std::string name;    // with the final dot: "example.com."
  std::string origin;  // "/etc/resolv.conf", "KMSearchDomains", "--domain", or "b._dns-sd._udp.example.com."
  bool operator==(const BrowseDomain&) const = default;
};

// One service as the DNS publishes it: its PTR, SRV, TXT and its host's A and AAAA records.
struct WideAreaService {
  std::string name;    // the instance name as such: "Office Printer"
  std::string type;    // with the final dot: "_ipp._tcp."
  std::string domain;  // the instance's, with the final dot
  std::string host;    // the SRV target, with the final dot
  std::uint16_t port = 0;
  Bytes txt;                           // wire form (RFC 6763 §6.1); empty when the server gave none
  std::vector<std::string> addresses;  // IPv4 before IPv6
};

enum class DomainTrouble {
  NoAnswer,  // the servers did not answer in time, or refused the connection
  Failed,    // a server answered SERVFAIL, REFUSED or the like
  Missing,   // every question about the domain was answered NXDOMAIN: it does not exist
  LeftOut,   // answers beyond the bounds above, or malformed ones, were left out
};
const char* troubleWord(DomainTrouble trouble);

struct DomainProblem {
  std::string domain;
  DomainTrouble trouble = DomainTrouble::NoAnswer;
  std::string detail;  // the servers and the answer: "192.0.2.53: SERVFAIL for _ipp._tcp.example.com."
  bool operator==(const DomainProblem&) const = default;
};

struct WideAreaListing {
  std::vector<BrowseDomain> domains;
  std::vector<WideAreaService> services;
  std::vector<DomainProblem> problems;    // one per domain at most
  std::optional<MissingLibrary> missing;  // c-ares cannot be loaded
  bool stopped = false;
};

struct WideAreaRequest {
  std::vector<BrowseDomain> domains;
  std::vector<std::string> types;   // "_ipp._tcp", with or without the final dot
  bool followBrowseDomains = true;  // also browse what b._dns-sd._udp and db._dns-sd._udp name
  ResolverConfig resolver;          // the servers c-ares asks, and their names for the problems
  std::chrono::milliseconds deadline = kWideAreaDeadline;
  std::uint16_t port = 53;  // of every server: a test's responder listens on one of its own
};

// The domains to browse: the configuration's search domains, then the setting's (KMSearchDomains),
// each once whatever its case and final dot; names that are not domain names are left out.
std::vector<BrowseDomain> configuredDomains(const ResolverConfig& config,
                                            const std::vector<std::string>& settingDomains);

// Browses every type in every domain until each service is resolved, the deadline passes or stop is
// cancelled; found is called with each service as soon as its records are in, on this thread.
WideAreaListing browseWideArea(const WideAreaRequest& request, const std::function<void(const WideAreaService&)>& found,
                               const StopToken* stop);

}  // namespace km::widearea
