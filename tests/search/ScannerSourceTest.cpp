// What a SANE device's name tells of the device: the address or host its URL names, a UUID, and
// nothing from a name that only says where SANE reaches it.
#include "search/sources/ScannerSource.h"

#include <gtest/gtest.h>

namespace km::search {
namespace {

TEST(ScannerSourceTest, ADeviceNameGivesTheAddressHostAndUuidItNames) {
  const struct {
    const char* name;
    std::vector<std::string> addresses;
    const char* host;
    const char* uuid;
  } cases[] = {
      {"test:0", {}, "", ""},
      {"escl:http://192.0.2.5:8080", {"192.0.2.5"}, "", ""},
      {"escl:https://192.0.2.5/eSCL", {"192.0.2.5"}, "", ""},
      {"escl:http://scan@192.0.2.6:80/eSCL?x=1", {"192.0.2.6"}, "", ""},
      {"escl:https://[2001:db8::5]:443/eSCL", {"2001:db8::5"}, "", ""},
      {"escl:http://[fe80::1%25eth0]:80/eSCL", {"fe80::1%eth0"}, "", ""},
      {"escl:http://Scanner-7.local:80/eSCL", {}, "Scanner-7.local", ""},
      // ipp-usb serves each USB device it drives on loopback: no address to tell devices apart by.
      {"escl:http://127.0.0.1:60000", {}, "", ""},
      {"escl:http://[::1]:60000", {}, "", ""},
      {"escl:http://localhost:60000", {}, "", ""},
      {"airscan:e0:Office Scanner", {}, "", ""},
      {"airscan:w1:urn:uuid:4509A320-00A0-008F-00B6-002507510ECA", {}, "", "4509A320-00A0-008F-00B6-002507510ECA"},
      // net: the host is the one running saned, not the scanner.
      {"net:192.0.2.7:test:0", {}, "", ""},
      {"escl:http://[2001:db8::5", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finding finding = scannerFinding({c.name, "Kelmot", "KM-Scan 3200", "flatbed scanner"});
    EXPECT_EQ(finding.source, SourceKind::Scanners);
    EXPECT_EQ(finding.way, WayKind::Scanner);
    EXPECT_EQ(finding.uri, std::string("sane:") + c.name);
    EXPECT_EQ(finding.name, "Kelmot KM-Scan 3200");
    EXPECT_EQ(finding.maker, "Kelmot");
    EXPECT_EQ(finding.model, "KM-Scan 3200");
    EXPECT_EQ(finding.addresses, c.addresses);
    EXPECT_EQ(finding.host, c.host);
    EXPECT_EQ(finding.uuid, c.uuid);
  }
}

}  // namespace
}  // namespace km::search
