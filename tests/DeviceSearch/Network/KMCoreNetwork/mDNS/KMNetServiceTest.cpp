/*
 * Checks the free functions around a NetService. They build dnssd device URIs with a
 * percent-escaped instance name and parse them back, and turn URIs of other schemes into the first
 * address of their host. They also list the usable addresses of a resolved service, and read
 * model, vendor, location and AirPrint support from its TXT record. Resolved services come from a
 * MemoryDnssd. TXT bytes come from txtRecord or are written out by hand where the length bytes
 * themselves are under test.
 */
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <string>

#include "IsolatedBus.h"
#include "TxtRecord.h"
#include "platform/dnssd/MemoryDnssd.h"

namespace km {
namespace {

using test::txtRecord;

struct UriCase {
  std::string name;
  std::string type;
  std::string expected;
};

// Spaces and reserved characters become %XX escapes of their UTF-8 bytes, and unreserved marks
// such as . - _ ! ~ * ' $ stay as they are. Only the lowercase _pdl-datastream._tcp type gains
// "/?bidi"; the uppercase spelling does not. Either domain spelling and a type without its final
// dot all give the dotted form.
TEST(KMNetServiceTest, DeviceURIEscapesTheNameAndMarksTheRawSocketType) {
  const UriCase cases[] = {
      {"Office Printer", "_ipp._tcp.", "dnssd://Office%20Printer._ipp._tcp.local."},
      {"Office Printer", "_pdl-datastream._tcp.", "dnssd://Office%20Printer._pdl-datastream._tcp.local./?bidi"},
      {"Office Printer", "_pdl-datastream._tcp", "dnssd://Office%20Printer._pdl-datastream._tcp.local./?bidi"},
      {"Office", "_PDL-DATASTREAM._tcp.", "dnssd://Office._PDL-DATASTREAM._tcp.local."},
      {"A B/C@D", "_printer._tcp.", "dnssd://A%20B%2FC%40D._printer._tcp.local."},
      {"Caf\xC3\xA9 (2);a:b&c=d+e,f?", "_ipp._tcp.", "dnssd://Caf%C3%A9%20%282%29%3Ba%3Ab%26c%3Dd%2Be%2Cf%3F._ipp._tcp.local."},
      {"a.b-c_d!e~f*g'h$i", "_ipp._tcp.", "dnssd://a.b-c_d!e~f*g'h$i._ipp._tcp.local."},
      {"100%#[]<>", "_ipp._tcp.", "dnssd://100%25%23%5B%5D%3C%3E._ipp._tcp.local."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KMNetServiceCreateDeviceURIFromNameTypeDomain(c.name, c.type, "local."), c.expected) << c.name;
    EXPECT_EQ(KMNetServiceCreateDeviceURIFromNameTypeDomain(c.name, c.type, "local"), c.expected) << c.name;
  }
  // A null service gives no URI.
  EXPECT_FALSE(KMNetServiceCreateDeviceURIFromService(nullptr));
}

struct ParseCase {
  std::string uri;
  std::optional<KMNetServiceURIService> expected;
};

// Both the dnssd and mdns schemes are read, and only in the local. domain. The type is the last
// two labels before the domain, so A.B stays the whole instance name and _udp types pass. Names
// whose escapes are cut short, not hex, not UTF-8, or decode to NUL or control characters (DEL
// included) are refused.
TEST(KMNetServiceTest, ParsesTheServiceOfALocalDeviceURI) {
  const ParseCase cases[] = {
      {"dnssd://A.B._ipp._tcp.local.", KMNetServiceURIService{"A.B", "_ipp._tcp.", "local."}},
      {"dnssd://Office%20Printer._pdl-datastream._tcp.local./?bidi",
       KMNetServiceURIService{"Office Printer", "_pdl-datastream._tcp.", "local."}},
      {"mdns://Caf%C3%A9%2F1._printer._tcp.local.", KMNetServiceURIService{"Caf\xC3\xA9/1", "_printer._tcp.", "local."}},
      {"dnssd://Box._daap._udp.local.", KMNetServiceURIService{"Box", "_daap._udp.", "local."}},
      {"dnssd://X._ipp._tcp.office.", std::nullopt},       // another domain
      {"dnssd://_ipp._tcp.local.", std::nullopt},          // no instance name
      {"dnssd://Office.local.", std::nullopt},             // no type
      {"dnssd://Bad%2._ipp._tcp.local.", std::nullopt},    // escape cut short
      {"dnssd://Bad%G1._ipp._tcp.local.", std::nullopt},   // not hex
      {"dnssd://Bad%C3._ipp._tcp.local.", std::nullopt},   // not UTF-8
      {"dnssd://Bad%", std::nullopt},
      {"dnssd://Office%00Other._ipp._tcp.local.", std::nullopt},  // would resolve "Office"
      {"dnssd://Bad%1B%5B2J._ipp._tcp.local.", std::nullopt},    // control characters
      {"dnssd://Bad%7F._ipp._tcp.local.", std::nullopt},
      {"ipp://host/ipp/print", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = KMNetServiceParseDeviceURI(c.uri);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.uri;
    if (!parsed) continue;
    EXPECT_EQ(parsed->name, c.expected->name) << c.uri;
    EXPECT_EQ(parsed->type, c.expected->type) << c.uri;
    EXPECT_EQ(parsed->domain, c.expected->domain) << c.uri;
  }
}

// The empty name and a literal % also survive the round trip.
TEST(KMNetServiceTest, EscapingRoundTrips) {
  for (const std::string name : {"Office Printer", "A.B/C@D", "\xE6\x97\xA5\xE6\x9C\xAC 2%", ""}) {
    EXPECT_EQ(KMNetServiceUnescapeInstanceName(KMNetServiceEscapeInstanceName(name)), name);
  }
}

// The hosts are literal addresses, so the first address is the host itself. Brackets are taken off
// an IPv6 host, and the user@ part is skipped. A result of 0 means success.
TEST(KMNetServiceTest, URIsOfOtherSchemesGiveTheFirstAddressOfTheirHost) {
  struct Case {
    std::string uri;
    std::string expected;
  };
  const Case cases[] = {
      {"socket://198.51.100.7:9100", "198.51.100.7"},
      {"ipp://[2001:db8::5]:631/ipp/print", "2001:db8::5"},
      {"lpd://user@198.51.100.8/queue", "198.51.100.8"},
  };
  for (const auto& c : cases) {
    std::optional<std::vector<std::string>> addresses;
    ASSERT_EQ(KMNetServiceResolveDeviceURIWithTimeout(c.uri, &addresses, 1), 0) << c.uri;
    EXPECT_EQ(addresses, std::vector<std::string>{c.expected}) << c.uri;
  }
  // localhost has an IPv4 and an IPv6 address; only the first counts.
  std::optional<std::vector<std::string>> addresses;
  // localhost goes through the system resolver; whichever family comes first, exactly one address
  // is kept.
  ASSERT_EQ(KMNetServiceResolveDeviceURIWithTimeout("socket://localhost:9100", &addresses, 1), 0);
  ASSERT_TRUE(addresses);
  EXPECT_EQ(addresses->size(), 1u);
}

// Each refusal returns 1 without writing to the list. The refusals are: no URI, the usb scheme, a
// domain other than local., a bad escape, no host, text that is not a URI, a 1025-character host
// and a non-ASCII host. A null out pointer also gives 1.
TEST(KMNetServiceTest, RefusedURIsLeaveTheListUntouched) {
  const std::optional<std::string> cases[] = {
      std::nullopt,
      "usb://Maker/Model?serial=1",
      "dnssd://X._ipp._tcp.office.",
      "dnssd://Office%2._ipp._tcp.local.",
      "socket:///queue",
      "not a uri",
      "socket://" + std::string(1025, 'a') + "/",
      "socket://h\xC3\xA9st/",
  };
  for (const auto& uri : cases) {
    std::optional<std::vector<std::string>> addresses = std::vector<std::string>{"untouched"};
    EXPECT_EQ(KMNetServiceResolveDeviceURIWithTimeout(uri, &addresses, 1), 1) << uri.value_or("(none)");
    EXPECT_EQ(addresses, std::vector<std::string>{"untouched"});
  }
  EXPECT_EQ(KMNetServiceResolveDeviceURIWithTimeout("socket://198.51.100.7", nullptr, 1), 1);
}

// Tries IPv4 first and falls back to IPv6, giving an IPv6 address the zone as its scope id. The
// storage starts zeroed, so the port stays 0.
sockaddr_storage socketAddress(const char* text, std::uint32_t zone = 0) {
  sockaddr_storage storage{};
  if (auto* in = reinterpret_cast<sockaddr_in*>(&storage); inet_pton(AF_INET, text, &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1) << text;
    in6->sin6_family = AF_INET6;
    in6->sin6_scope_id = zone;
  }
  return storage;
}

// A service whose addresses are all loopback ones is this computer's own (ipp-usb's for a USB
// device): it has no address list, and is told as on loopback.
TEST(KMNetServiceTest, AddressListLeavesOutLoopbackAndGivesLinkLocalAddressesTheirZone) {
  // The loopback interface's index lets fe80::1 carry a zone that maps back to the name "lo".
  const std::uint32_t loopback = if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  struct Case {
    std::vector<sockaddr_storage> resolved;
    std::optional<std::vector<std::string>> expected;
    bool onLoopback;
  };
  const Case cases[] = {
      {{socketAddress("198.51.100.7"), socketAddress("2001:db8::7")}, {{"198.51.100.7", "2001:db8::7"}}, false},
      {{socketAddress("127.0.0.1"), socketAddress("127.1.2.3"), socketAddress("::1"),
        socketAddress("::ffff:127.0.0.1"), socketAddress("198.51.100.7")},
       {{"198.51.100.7"}},
       false},
      {{socketAddress("fe80::1", loopback)}, {{"fe80::1%lo"}}, false},
      {{socketAddress("fe80::2", 999999)}, {{"fe80::2%999999"}}, false},  // no such interface: its index
      {{socketAddress("fe80::3")}, std::nullopt, false},                  // no zone: not usable
      {{socketAddress("::1")}, std::nullopt, true},
      {{socketAddress("127.0.0.1"), socketAddress("::1")}, std::nullopt, true},
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto daemon = std::make_shared<dnssd::test::MemoryDnssd>();
    dnssd::Resolution resolution;
    resolution.hostName = "printer.local.";
    resolution.addresses = c.resolved;
    daemon->publish({"Printer", "_ipp._tcp.", "local.", 1, resolution});
    const NetServiceRef service = NetService::create("local.", "_ipp._tcp.", "Printer", -1, daemon);
    ASSERT_TRUE(service->resolveBlocking(std::chrono::seconds(5)));
    EXPECT_EQ(KMNetServiceCopyIPAddressListFromService(service.get()), c.expected);
    EXPECT_EQ(KMNetServiceIsOnLoopback(service.get()), c.onLoopback);
  }
}

// An empty expected field means the reader gives no value at all.
struct TxtCase {
  const char* what;
  std::string type;
  std::optional<Bytes> txt;
  std::optional<std::string> model;
  std::optional<std::string> vendor;
  std::optional<std::string> location;
};

TEST(KMNetServiceTest, TxtReadersChooseTheKeyByServiceType) {
  // 247 bytes of value plus the 8 of "usb_MDL=" make 255, the most that one item's length byte can
  // state.
  const std::string longModel(247, 'M');  // with "usb_MDL=" the longest item a TXT record holds
  // Printer types (_ipp, _ipps, _printer, _pdl-datastream) take the model from usb_MDL, then
  // product (unwrapped only when it is enclosed in parentheses), then ty, whatever the item order.
  // _scanner uses mdl, _uscan uses ty, and _uscans prefers MDL to ty. The vendor comes from
  // usb_MFG or mfg. note gives the location for any type. Keys match in any case and the first
  // match wins. Values that are not UTF-8, keys without "=", and a record that overruns give
  // nothing.
  const TxtCase cases[] = {
      {"printer keys", "_ipp._tcp.", txtRecord({"usb_MDL=Model X", "usb_MFG=Maker", "note=Lab 2"}), "Model X", "Maker",
       "Lab 2"},
      {"raw socket", "_pdl-datastream._tcp.", txtRecord({"usb_MDL=P", "usb_MFG=M"}), "P", "M", std::nullopt},
      {"type without final dot", "_scanner._tcp", txtRecord({"mdl=Scan 1", "mfg=Maker"}), "Scan 1", "Maker",
       std::nullopt},
      {"scanner keys", "_scanner._tcp.", txtRecord({"mdl=Scan 1", "mfg=Maker", "usb_MDL=Wrong"}), "Scan 1", "Maker",
       std::nullopt},
      {"scanner without mdl", "_scanner._tcp.", txtRecord({"usb_MDL=Model X"}), std::nullopt, std::nullopt, std::nullopt},
      {"other type", "_http._tcp.", txtRecord({"usb_MDL=Model X", "note=Hall"}), std::nullopt, std::nullopt, "Hall"},
      {"key without =", "_ipp._tcp.", txtRecord({"usb_MDL", "note"}), std::nullopt, std::nullopt, std::nullopt},
      {"empty value", "_ipp._tcp.", txtRecord({"usb_MDL="}), "", std::nullopt, std::nullopt},
      {"not UTF-8", "_ipp._tcp.", txtRecord({"usb_MDL=\xFF\xFE", "note=\xC3"}), std::nullopt, std::nullopt, std::nullopt},
      {"255-byte item", "_ipp._tcp.", txtRecord({"usb_MDL=" + longModel}), longModel, std::nullopt, std::nullopt},
      {"keys in any case", "_ipp._tcp.", txtRecord({"USB_MDL=x", "USB_mfg=m", "Note=y"}), "x", "m", "y"},
      {"first of two", "_ipp._tcp.", txtRecord({"usb_MDL=first", "usb_MDL=second"}), "first", std::nullopt, std::nullopt},
      {"first of two in other cases", "_ipp._tcp.", txtRecord({"USB_MDL=first", "usb_mdl=second"}), "first",
       std::nullopt, std::nullopt},
      {"IPP over TLS", "_ipps._tcp.", txtRecord({"usb_MDL=P", "usb_MFG=M"}), "P", "M", std::nullopt},
      {"product before ty", "_ipp._tcp.", txtRecord({"ty=Maker Model 100", "product=(Model 100)"}), "Model 100",
       std::nullopt, std::nullopt},
      {"usb_MDL before product", "_printer._tcp.", txtRecord({"product=(Other)", "usb_MDL=Model 100"}), "Model 100",
       std::nullopt, std::nullopt},
      {"product without parentheses", "_ipp._tcp.", txtRecord({"product=Model 100)"}), "Model 100)", std::nullopt,
       std::nullopt},
      {"ty alone", "_ipp._tcp.", txtRecord({"ty=Model 100"}), "Model 100", std::nullopt, std::nullopt},
      {"eSCL scanner", "_uscan._tcp.", txtRecord({"ty=Scan 1", "usb_MDL=Wrong"}), "Scan 1", std::nullopt, std::nullopt},
      {"eSCL over TLS", "_uscans._tcp.", txtRecord({"MDL=Scan 2", "ty=Maker Scan 2", "MFG=Maker"}), "Scan 2", "Maker",
       std::nullopt},
      {"scanner mdl before ty", "_scanner._tcp.", txtRecord({"ty=Maker Scan 1", "mdl=Scan 1"}), "Scan 1", std::nullopt,
       std::nullopt},
      {"value with =", "_ipp._tcp.", txtRecord({"note=a=b"}), std::nullopt, std::nullopt, "a=b"},
      {"item overruns the record", "_ipp._tcp.", Bytes{8, 'u', 's', 'b'}, std::nullopt, std::nullopt, std::nullopt},
      {"no TXT record", "_ipp._tcp.", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const NetServiceRef service = NetService::create("local.", c.type, "Printer");
    service->setTxtData(c.txt);
    EXPECT_EQ(KMNetServiceCopyModelNameFromService(service.get()), c.model) << c.what;
    EXPECT_EQ(KMNetServiceCopyVendorNameFromService(service.get()), c.vendor) << c.what;
    EXPECT_EQ(KMNetServiceCopyLocationFromService(service.get()), c.location) << c.what;
  }
  // A null service gives no model and no location.
  EXPECT_FALSE(KMNetServiceCopyModelNameFromService(nullptr));
  EXPECT_FALSE(KMNetServiceCopyLocationFromService(nullptr));
}

// 1 when the pdl list names image/urf in any case. Other formats, a pdl item with no value, a
// value that is not UTF-8, the same text under another key, and a missing TXT record all give 0.
TEST(KMNetServiceTest, AirPrintIsAnImageUrfPdl) {
  const std::pair<std::optional<Bytes>, int> cases[] = {
      {txtRecord({"pdl=application/octet-stream,image/URF"}), 1},
      {txtRecord({"pdl=image/urf"}), 1},
      {txtRecord({"pdl=application/pdf,image/pwg-raster"}), 0},
      {txtRecord({"pdl"}), 0},
      {txtRecord({"pdl=image/urf\xFF"}), 0},
      {txtRecord({"note=image/urf"}), 0},
      {std::nullopt, 0},
  };
  for (const auto& [txt, expected] : cases) {
    const NetServiceRef service = NetService::create("local.", "_ipp._tcp.", "Printer");
    service->setTxtData(txt);
    EXPECT_EQ(KMNetServiceIsEnableAirPrintFromService(service.get()), expected);
  }
  EXPECT_EQ(KMNetServiceIsEnableAirPrintFromService(nullptr), 0);
}

TEST(KMNetServiceTest, TxtDictionarySkipsItemsWithoutKeyAndRefusesOverruns) {
  // The items "" and "=orphan" have no key and are skipped. "flag" maps to no value and "b=" to
  // empty bytes. "A=2" is dropped because "a" already holds the key in another case.
  const auto items = createDictionaryWithTxtData(txtRecord({"", "=orphan", "a=1", "flag", "A=2", "b="}));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (TxtDictionary{{"a", Bytes{'1'}}, {"flag", std::nullopt}, {"b", Bytes{}}}));
  // Lookup ignores case too: "FLAG" finds the flag item.
  EXPECT_EQ(items->at("FLAG"), std::nullopt);
  // A single zero length byte is one empty item, which gives an empty dictionary. A length of 3
  // with only 2 bytes after it makes the whole dictionary fail.
  EXPECT_EQ(createDictionaryWithTxtData(Bytes{0}), TxtDictionary{});
  EXPECT_FALSE(createDictionaryWithTxtData(Bytes{3, 'a', '='}));
}

// Without a resolve there are no addresses to list. The name still comes from the instance, and a
// null service gives a null name.
TEST(KMNetServiceTest, AnUnresolvedServiceHasNoAddressList) {
  const NetServiceRef service = NetService::create("local.", "_ipp._tcp.", "Printer");
  EXPECT_FALSE(KMNetServiceCopyIPAddressListFromService(service.get()));
  EXPECT_FALSE(KMNetServiceCopyIPAddressListFromService(nullptr));
  EXPECT_EQ(*KMNetServiceGetServiceNameFromService(service.get()), "Printer");
  EXPECT_EQ(KMNetServiceGetServiceNameFromService(nullptr), nullptr);
}

// Each null out pointer, null type, null service or missing name is refused with 1 before anything
// is started.
TEST(KMNetServiceTest, NullArgumentsFail) {
  std::optional<std::vector<std::string>> addresses;
  EXPECT_EQ(KMNetServiceBrowse(nullptr, "", "_ipp._tcp.", nullptr), 1);
  std::unique_ptr<NetServiceBrowser> browser;
  EXPECT_EQ(KMNetServiceBrowse(&browser, "", nullptr, nullptr), 1);
  EXPECT_EQ(KMNetServiceCancelBrowse(nullptr), 1);
  EXPECT_EQ(KMNetServiceResolve(nullptr, nullptr), 1);
  EXPECT_EQ(KMNetServiceCancelResolve(nullptr), 1);
  EXPECT_EQ(KMNetServiceResolveWithTimeout(nullptr, 1), 1);
  EXPECT_EQ(KMNetServiceResolveNameWithTimeout(std::nullopt, "_ipp._tcp.", "local.", &addresses, 1), 1);
  EXPECT_EQ(KMNetServiceResolveNameWithTimeout("A", "_ipp._tcp.", "local.", nullptr, 1), 1);
}

}  // namespace
}  // namespace km
