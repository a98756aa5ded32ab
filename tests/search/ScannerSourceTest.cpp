// What a SANE device's name tells of the device: the address or host its URL names, a UUID, and
// nothing from a name that only says where SANE reaches it.
#include "search/sources/ScannerSource.h"

#include <gtest/gtest.h>

#include "ScriptedSource.h"
#include "search/FoundDevices.h"
#include "search/sources/SnmpSource.h"

namespace km::search {
namespace {

TEST(ScannerSourceTest, ADeviceNameGivesTheAddressHostAndUuidItNames) {
  const struct {
    const char* name;
    const char* type;
    std::vector<std::string> addresses;
    const char* host;
    const char* uuid;
  } cases[] = {
      {"test:0", "flatbed scanner", {}, "", ""},
      {"escl:http://192.0.2.5:8080", "flatbed scanner", {"192.0.2.5"}, "", ""},
      {"escl:https://192.0.2.5/eSCL", "flatbed scanner", {"192.0.2.5"}, "", ""},
      {"escl:http://scan@192.0.2.6:80/eSCL?x=1", "flatbed scanner", {"192.0.2.6"}, "", ""},
      {"escl:https://[2001:db8::5]:443/eSCL", "flatbed scanner", {"2001:db8::5"}, "", ""},
      {"escl:http://[fe80::1%25eth0]:80/eSCL", "flatbed scanner", {"fe80::1%eth0"}, "", ""},
      {"escl:http://Scanner-7.local:80/eSCL", "flatbed scanner", {}, "Scanner-7.local", ""},
      // ipp-usb serves each USB device it drives on loopback: no address to tell devices apart by.
      {"escl:http://127.0.0.1:60000", "flatbed scanner", {}, "", ""},
      {"escl:http://[::1]:60000", "flatbed scanner", {}, "", ""},
      {"escl:http://localhost:60000", "flatbed scanner", {}, "", ""},
      {"airscan:e0:Office Scanner", "flatbed scanner", {}, "", ""},
      // The airscan backend names a configured device by what its user called it, and its address
      // by the type.
      {"airscan:e0:Office Scanner", "ip=192.0.2.8", {"192.0.2.8"}, "", ""},
      {"airscan:e1:Office Scanner", "ip=2001:db8::8", {"2001:db8::8"}, "", ""},
      {"airscan:e2:Scanner over USB", "ip=127.0.0.1", {}, "", ""},
      {"airscan:w1:urn:uuid:4509A320-00A0-008F-00B6-002507510ECA", "flatbed scanner", {}, "", "4509A320-00A0-008F-00B6-002507510ECA"},
      // net: the host is the one running saned, not the scanner.
      {"net:192.0.2.7:test:0", "flatbed scanner", {}, "", ""},
      {"escl:http://[2001:db8::5", "flatbed scanner", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.type);
    const Finding finding = scannerFinding({c.name, "Kelmot", "KM-Scan 3200", c.type});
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

// A scanner joins the USB device at the bus address its libusb backend names, and the network device
// at its address; one that names neither stays a device of its own.
TEST(ScannerSourceTest, AScannerIsOneDeviceWithTheWayItsNameNames) {
  const std::vector<std::string> table{"KM-MFP 5500"};
  Finding usb = test::usbWay("KM-MFP 5500", "S1");
  usb.usbLocation = "001:004";
  const Finding snmp = snmpFinding("192.0.2.9", "Kelmot", "KM-MFP 5500", "");
  const auto scanner = [](const char* name, const char* type) {
    return scannerFinding({name, "Kelmot", "KM-MFP 5500", type});
  };

  FoundDevices found(table);
  for (const Finding& f : {usb, snmp, scanner("kelmot:libusb:001:004", "flatbed scanner"),
                           scanner("kelmot:libusb:001:007", "flatbed scanner"), scanner("airscan:e0:Office", "ip=192.0.2.9"),
                           scanner("kelmot:libusb:001:004:extra", "flatbed scanner")}) {
    ASSERT_TRUE(found.add(f));
  }
  std::vector<std::vector<std::string>> ways;
  for (const FoundDevice& device : found.devices()) {
    ways.emplace_back();
    for (const auto& way : device.ways) ways.back().push_back(way.uri);
  }
  EXPECT_EQ(ways, (std::vector<std::vector<std::string>>{
                      {"usb://Kelmot/KM-MFP%205500?serial=S1", "sane:kelmot:libusb:001:004"},
                      {"snmp://192.0.2.9", "sane:airscan:e0:Office"},
                      {"sane:kelmot:libusb:001:007"},
                      {"sane:kelmot:libusb:001:004:extra"},
                  }));
}

}  // namespace
}  // namespace km::search
