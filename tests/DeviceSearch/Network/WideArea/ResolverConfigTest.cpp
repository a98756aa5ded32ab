// Which servers and domains the system's DNS configuration gives, and which domains are browsed.
#include "DeviceSearch/Network/WideArea/ResolverConfig.h"

#include <gtest/gtest.h>

#include <fstream>

#include "DeviceSearch/Network/WideArea/WideAreaBrowse.h"
#include "TempDir.h"

namespace km::widearea {
namespace {

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the path is handed to a reader.
std::filesystem::path write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

// Comments after ";" or "#" are cut from a line, the later search line wins over the earlier
// domain line, and options lines give nothing.
TEST(ResolverConfig, ServersAndTheLastSearchLine) {
  const TempDir dir;
  const auto path = write(dir.path() / "resolv.conf",
                          "# generated\nnameserver 192.0.2.53\nnameserver fd00::53 ; second\n"
                          "domain old.example\nsearch example.test print.example.test # browse these\n"
                          "options ndots:2\n");
  const ResolverConfig config = readResolverConfig(path);
  EXPECT_EQ(config.path, path);
  EXPECT_EQ(config.servers, (std::vector<std::string>{"192.0.2.53", "fd00::53"}));
  EXPECT_EQ(config.searchDomains, (std::vector<std::string>{"example.test", "print.example.test"}));
  // A file that cannot be read yields a config whose path is empty.
  EXPECT_TRUE(readResolverConfig(dir.path() / "missing").path.empty());
  // 65 KiB of "#" is all comment, so an empty path here shows the file was refused for its size,
  // not for its content.
  const auto large = write(dir.path() / "large", std::string(65 * 1024, '#'));
  EXPECT_TRUE(readResolverConfig(large).path.empty());
}

// Behind systemd-resolved's stub the upstream file holds the real servers and domains; a namespace's
// own resolv.conf that names a server is read as it is.
TEST(ResolverConfig, SystemdResolvedStubReadThrough) {
  const TempDir dir;
  const auto upstream = write(dir.path() / "upstream.conf", "nameserver 192.0.2.1\nsearch corp.example\n");
  const auto stub = write(dir.path() / "stub.conf", "nameserver 127.0.0.53\noptions edns0\nsearch corp.example\n");
  const auto own = write(dir.path() / "own.conf", "nameserver 192.0.2.53\nsearch example.test\n");
  EXPECT_EQ(systemResolverConfig(stub, upstream).servers, std::vector<std::string>{"192.0.2.1"});
  EXPECT_EQ(systemResolverConfig(stub, dir.path() / "missing").servers, std::vector<std::string>{"127.0.0.53"});
  EXPECT_EQ(systemResolverConfig(own, upstream).servers, std::vector<std::string>{"192.0.2.53"});
}

// Resolver domains come first with the file as origin, then the extra ones; "print.example.test"
// is dropped as the same name as "Print.Example.Test." (case and final dot aside), the first
// spelling is kept, and "bad..name" and "" are dropped.
TEST(ResolverConfig, DomainsOnceEachWithTheirOrigin) {
  ResolverConfig config{"/etc/resolv.conf", {}, {"example.test", "Print.Example.Test."}};
  const auto domains = configuredDomains(config, {"print.example.test", "other.example", "bad..name", ""});
  const std::vector<BrowseDomain> expected = {{"example.test.", "/etc/resolv.conf"},
                                              {"Print.Example.Test.", "/etc/resolv.conf"},
                                              {"other.example.", "KMSearchDomains"}};
  EXPECT_EQ(domains, expected);
}

}  // namespace
}  // namespace km::widearea
