// A service published in unicast DNS becomes the finding a multicast DNS-SD service with the same
// records becomes, so that the merge and the model verdict treat both alike.
#include "search/sources/WideAreaSource.h"

#include <gtest/gtest.h>

#include "search/FoundDevices.h"

namespace km::search {
namespace {

Bytes txt(const std::vector<std::string>& items) {
  Bytes out;
  for (const std::string& item : items) {
    out.push_back(static_cast<std::uint8_t>(item.size()));
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

widearea::WideAreaService service(std::string type, std::vector<std::string> items) {
  return {"Office 7700", std::move(type), "print.example.test.", "printer7700.print.example.test.", 631,
          txt(items),    {"203.0.113.10", "fd00:113::10", "127.0.0.1"}};
}

TEST(WideAreaFinding, ReadAsAMulticastServiceIs) {
  struct Row {
    const char* type;
    std::vector<std::string> txt;
    const char* maker;
    const char* model;
  };
  // The TXT keys of each type as the DNS-SD module reads them: usb_MFG/usb_MDL, product and ty for
  // printers, mfg/mdl for scanners; any letter case, the first of a key counting.
  const Row rows[] = {
      {"_ipp._tcp.", {"usb_MFG=Kelmot", "USB_MDL=KM-MFP 7700", "usb_MDL=Other"}, "Kelmot", "KM-MFP 7700"},
      {"_printer._tcp.", {"product=(KM-MFP 7700)"}, "", "KM-MFP 7700"},
      {"_uscan._tcp.", {"mfg=Kelmot", "mdl=KM-Scan 3200", "usb_MDL=Not This"}, "Kelmot", "KM-Scan 3200"},
      {"_ipp._tcp.", {}, "", ""},
  };
  for (const Row& row : rows) {
    const Finding finding = wideAreaFinding(service(row.type, row.txt));
    EXPECT_EQ(finding.source, SourceKind::WideArea);
    EXPECT_EQ(finding.way, WayKind::Service);
    EXPECT_EQ(finding.serviceType, row.type);
    EXPECT_EQ(finding.maker, row.maker) << row.type;
    EXPECT_EQ(finding.model, row.model) << row.type;
    EXPECT_EQ(finding.uri, std::string("dnssd://Office%207700.") + row.type + "print.example.test.");
    EXPECT_EQ(finding.host, "printer7700.print.example.test.");
    // Loopback is left out, as from a multicast resolve.
    EXPECT_EQ(finding.addresses, (std::vector<std::string>{"203.0.113.10", "fd00:113::10"}));
  }
}

// The same printer announced on its link and published in the DNS: one device by its UUID, whatever
// the host names; a second UUID is another device.
TEST(WideAreaFinding, JoinsTheMulticastServicesOfItsDevice) {
  const std::string uuid = "4509a320-00a0-008f-00b6-002507510eca";
  FoundDevices devices(std::vector<std::string>{"KM-MFP 7700"});
  Finding multicast;
  multicast.source = SourceKind::Network;
  multicast.serviceType = "_ipps._tcp.";
  multicast.uri = "dnssd://Office%207700._ipps._tcp.local.";
  multicast.model = "KM-MFP 7700";
  multicast.host = "printer7700.local.";
  multicast.uuid = uuid;
  ASSERT_TRUE(devices.add(multicast));
  ASSERT_TRUE(devices.add(wideAreaFinding(service("_ipp._tcp.", {"usb_MDL=KM-MFP 7700", "UUID=" + uuid}))));
  ASSERT_TRUE(devices.add(wideAreaFinding(
      {"Lobby", "_ipp._tcp.", "print.example.test.", "lobby.print.example.test.", 631,
       txt({"usb_MDL=Laser 100", "UUID=11111111-2222-3333-4444-555555555555"}), {"203.0.113.20"}})));
  const auto found = devices.devices();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(devices.foundModels(), std::vector<std::string>{"KM-MFP 7700"});
  const auto& printer = found[0].supported ? found[0] : found[1];
  EXPECT_EQ(printer.ways.size(), 2u);
}

TEST(WideAreaProblems, OnePerDomainAndTheLibraryForAll) {
  widearea::WideAreaListing listing;
  listing.problems = {{"example.test.", widearea::DomainTrouble::Missing, "192.0.2.53: NXDOMAIN"},
                      {"fail.example.test.", widearea::DomainTrouble::Failed, "192.0.2.53: SERVFAIL for b._dns-sd._udp.fail.example.test."},
                      {"silent.example.", widearea::DomainTrouble::NoAnswer, "192.0.2.54"},
                      {"flood.example.", widearea::DomainTrouble::LeftOut, "more than 1000 services"}};
  const SourceStatus status{SourceKind::WideArea, wideAreaProblems(listing), {}};
  const std::vector<SourceProblemKind> kinds = {SourceProblemKind::WideAreaMissing, SourceProblemKind::WideAreaFailed,
                                                SourceProblemKind::WideAreaNoAnswer, SourceProblemKind::WideAreaLeftOut};
  ASSERT_EQ(status.problems.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(status.problems[i].kind, kinds[i]);
    EXPECT_EQ(status.problems[i].subject, listing.problems[i].domain);
    EXPECT_EQ(status.problems[i].detail, listing.problems[i].detail);
  }
  // A domain that does not exist, or answers cut to their bounds, leave the source searching.
  EXPECT_EQ(status.state(), "failed");
  EXPECT_EQ((SourceStatus{SourceKind::WideArea, {status.problems[0], status.problems[3]}, {}}).state(), "ok");

  listing.missing = MissingLibrary{"libcares.so.2", "libc-ares2", "libcares.so.2: cannot open shared object file"};
  const auto missing = wideAreaProblems(listing);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].kind, SourceProblemKind::LibraryMissing);
  EXPECT_EQ(missing[0].detail, "libc-ares2");
}

}  // namespace
}  // namespace km::search
