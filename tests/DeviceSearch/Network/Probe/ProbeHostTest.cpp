/*
 * Tests three host helpers. ProbeResolverHost strips URI brackets and turns a "%25" zone escape
 * into the bare "%" that the resolver takes. ProbeUriHost does the reverse for IPv6 addresses.
 * ProbeResolve turns numeric hosts into address texts with an empty error, or returns nothing with
 * a reason; each call gets a deadline 30 s ahead.
 */
#include "DeviceSearch/Network/Probe/ProbeHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace km {
namespace {

TEST(ProbeHost, HostAsTheResolverWantsIt) {
  const struct {
    const char* host;
    const char* resolver;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"printer.local", "printer.local"},
      {"[2001:db8::1]", "2001:db8::1"},
      {"2001:db8::1", "2001:db8::1"},
      {"[fe80::1%eth0]", "fe80::1%eth0"},
      {"[fe80::1%25eth0]", "fe80::1%eth0"},
      {"fe80::1%25eth0", "fe80::1%eth0"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"[", "["},
      {"[]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeResolverHost(c.host), c.resolver) << c.host;
}

TEST(ProbeHost, AddressAsTheHostOfAUri) {
  EXPECT_EQ(ProbeUriHost("192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(ProbeUriHost("2001:db8::1"), "[2001:db8::1]");
  // Only IPv6 gets brackets, and the zone's "%" is written as "%25", as a URI must carry it.
  EXPECT_EQ(ProbeUriHost("fe80::1%lo"), "[fe80::1%25lo]");
}

TEST(ProbeHost, ResolvesNumericHostsWithoutTheNetwork) {
  const struct {
    const char* host;
    std::vector<std::string> addresses;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1"}},
      {"[::1]", {"::1"}},
      {"::1", {"::1"}},
      {"[fe80::1%lo]", {"fe80::1%lo"}},
      {"fe80::1%25lo", {"fe80::1%lo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::string error;
    std::vector<std::string> texts;
    for (const auto& address : ProbeResolve(c.host, error, std::chrono::steady_clock::now() + std::chrono::seconds(30))) texts.push_back(address.text);
    EXPECT_EQ(texts, c.addresses);
    EXPECT_EQ(error, "");
  }
}

TEST(ProbeHost, SaysWhyAHostDoesNotResolve) {
  // None of these asks a name server.
  for (const char* host : {"", "[]", "fe80::1%no-such-interface"}) {
    SCOPED_TRACE(host);
    std::string error;
    EXPECT_TRUE(ProbeResolve(host, error, std::chrono::steady_clock::now() + std::chrono::seconds(30)).empty());
    EXPECT_NE(error, "");
  }
}

}  // namespace
}  // namespace km
