/*
 * Tests the host-text helpers. It converts a URI host to the form a resolver takes, converts an
 * address back to a URI host, and resolves numeric hosts and failing ones without contacting a
 * name server.
 */
#include "DeviceSearch/Network/Http/HostResolve.h"

#include <gtest/gtest.h>

#include <vector>

namespace km {
namespace {

TEST(HostResolve, HostAsTheResolverWantsIt) {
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
  // Brackets are stripped and an encoded zone "%25" becomes "%". A lone "[" is left as it is,
  // while "[]" becomes empty.
  for (const auto& c : cases) EXPECT_EQ(ResolverHost(c.host), c.resolver) << c.host;
}

TEST(HostResolve, AddressAsTheHostOfAUri) {
  EXPECT_EQ(UriHost("192.0.2.1"), "192.0.2.1");
  // IPv6 gets brackets and its zone separator is encoded as %25, while IPv4 stays bare.
  EXPECT_EQ(UriHost("2001:db8::1"), "[2001:db8::1]");
  EXPECT_EQ(UriHost("fe80::1%lo"), "[fe80::1%25lo]");
}

TEST(HostResolve, ResolvesNumericHostsWithoutTheNetwork) {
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
    // Each resolve has a 30-second deadline. A numeric host comes back as its single address text,
    // with the zone decoded.
    for (const auto& address : ResolveHost(c.host, error, std::chrono::steady_clock::now() + std::chrono::seconds(30))) texts.push_back(address.text);
    EXPECT_EQ(texts, c.addresses);
    EXPECT_EQ(error, "");
  }
}

TEST(HostResolve, SaysWhyAHostDoesNotResolve) {
  // None of these asks a name server.
  for (const char* host : {"", "[]", "fe80::1%no-such-interface"}) {
    SCOPED_TRACE(host);
    std::string error;
    EXPECT_TRUE(ResolveHost(host, error, std::chrono::steady_clock::now() + std::chrono::seconds(30)).empty());
    EXPECT_NE(error, "");
  }
}

}  // namespace
}  // namespace km
