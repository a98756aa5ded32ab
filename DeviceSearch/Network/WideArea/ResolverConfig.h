#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The system's DNS configuration as wide-area DNS-SD needs it: the servers to ask and the domains to
// browse (RFC 6763 §11: the search domains are the network's browse domains).
namespace km::widearea {

inline constexpr char kResolvConfPath[] = "/etc/resolv.conf";
// Where systemd-resolved keeps the servers and domains it learnt, behind its stub at 127.0.0.53.
inline constexpr char kResolvedConfPath[] = "/run/systemd/resolve/resolv.conf";

struct ResolverConfig {
  std::filesystem::path path;              // the file read; empty when none could be
  std::vector<std::string> servers;        // "nameserver" addresses, in order
  std::vector<std::string> searchDomains;  // of the last "search" or "domain" line (resolv.conf(5))
};

// One resolv.conf; a file over 64 KiB or unreadable gives an empty configuration.
ResolverConfig readResolverConfig(const std::filesystem::path& path);

// path's configuration, or resolved's where path names systemd-resolved's stub as its only server
// and resolved can be read: the stub would answer for the upstream servers, but the domains and the
// servers that failed are theirs.
ResolverConfig systemResolverConfig(const std::filesystem::path& path = kResolvConfPath,
                                    const std::filesystem::path& resolved = kResolvedConfPath);

}  // namespace km::widearea
