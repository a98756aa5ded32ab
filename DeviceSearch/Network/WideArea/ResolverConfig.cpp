/*
 * Reads resolv.conf files into the servers and search domains used by wide-area DNS-SD. When
 * systemd-resolved's stub is the only server, it reads the upstream file behind the stub instead.
 */
#include "DeviceSearch/Network/WideArea/ResolverConfig.h"

#include <sstream>
#include <string_view>

#include "platform/FileData.h"

namespace km::widearea {
namespace {

constexpr std::size_t kMaxConfigOctets = 64 * 1024;
constexpr std::string_view kResolvedStub = "127.0.0.53";

}  // namespace

ResolverConfig readResolverConfig(const std::filesystem::path& path) {
  const FileData file = readFileData(path, kMaxConfigOctets);
  // An unreadable or oversized file gives an empty path, which systemResolverConfig uses to tell
  // that it was not read.
  if (!file.bytes) return {};
  ResolverConfig config{path, {}, {}};
  std::istringstream lines(std::string(file.bytes->begin(), file.bytes->end()));
  std::string line;
  while (std::getline(lines, line)) {
    // A "#" or ";" anywhere on a line starts a comment.
    if (const auto comment = line.find_first_of("#;"); comment != std::string::npos) line.erase(comment);
    std::istringstream words(line);
    std::string keyword, word;
    words >> keyword;
    if (keyword == "nameserver") {
      // Only the first address on a nameserver line is kept.
      if (words >> word) config.servers.push_back(word);
    } else if (keyword == "search" || keyword == "domain") {
      // A later search or domain line replaces the earlier list, and a lone "." is dropped.
      config.searchDomains.clear();
      while (words >> word) {
        if (word != ".") config.searchDomains.push_back(word);
      }
    }
  }
  return config;
}

ResolverConfig systemResolverConfig(const std::filesystem::path& path, const std::filesystem::path& resolved) {
  ResolverConfig config = readResolverConfig(path);
  if (config.servers.size() == 1 && config.servers.front() == kResolvedStub) {
    ResolverConfig upstream = readResolverConfig(resolved);
    // An unreadable resolved file keeps the stub's configuration.
    if (!upstream.path.empty()) return upstream;
  }
  return config;
}

}  // namespace km::widearea
