/*
 * Checks how a print queue is read and merged. deviceUriParts splits a queue's device URI into
 * scheme, maker, model, host, address, UUID and serial. namesNoDevice tells generic make-and-model
 * texts apart, and queueModel maps a make-and-model to a table model. queueFinding turns a queue
 * into a finding that FoundDevices joins to the device its URI names, matching by USB URI, host or
 * address.
 */
#include <gtest/gtest.h>

#include "search/FoundDevices.h"
#include "search/sources/QueueSource.h"

namespace km::search {
namespace {

TEST(QueueSource, ADeviceUriNamesItsDevice) {
  struct Case {
    const char* uri;
    DeviceUriParts parts;
  };
  // Worked readings: hosts are lowercased and lose a trailing dot, and user info, ports and IPv6
  // brackets are dropped. A dnssd URI gives only its lowercased uuid, with no host. A USB model is
  // percent-decoded, but its serial keeps its escapes, and a broken escape such as %2 is kept as
  // written. A string with no scheme gives all fields empty.
  const Case cases[] = {
      {"ipp://Printer.Local./ipp/print", {"ipp", "", "", "printer.local", "", "", ""}},
      {"ipps://user@192.0.2.7:631/ipp/print", {"ipps", "", "", "", "192.0.2.7", "", ""}},
      {"socket://[2001:db8::7]:9100", {"socket", "", "", "", "2001:db8::7", "", ""}},
      {"dnssd://KM%20MFP._ipp._tcp.local/?uuid=2C3A-11&bidi", {"dnssd", "", "", "", "", "2c3a-11", ""}},
      {"usb://Kelmot/KM-MFP%205500?serial=X1%2F2&interface=1", {"usb", "Kelmot", "KM-MFP 5500", "", "", "", "X1%2F2"}},
      {"usb://Kelmot/KM%2", {"usb", "Kelmot", "KM%2", "", "", "", ""}},
      {"file:///dev/null", {"file", "", "", "", "", "", ""}},
      {"no scheme", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(deviceUriParts(c.uri), c.parts);
  }
}

TEST(QueueSource, AMakeAndModelNamesTheTablesModelOrNone) {
  const std::optional<std::vector<std::string>> table = std::vector<std::string>{"KM-MFP 5500", "MFP 5500"};
  struct Case {
    const char* makeAndModel;
    bool generic;
    const char* model;
  };
  // When no table name matches, queueModel returns the make-and-model whole. Both table names are
  // offered; the first two cases expect the full KM-MFP 5500 rather than MFP 5500.
  const Case cases[] = {
      {"Kelmot KM-MFP 5500, driverless, 2.0", false, "KM-MFP 5500"},
      {"Kelmot KM-MFP 5500 - IPP Everywhere", false, "KM-MFP 5500"},
      {"IPP Everywhere", true, "IPP Everywhere"},
      {"KM-MFP 5500", false, "KM-MFP 5500"},
      // A table's name inside another model's is no match.
      {"Kelmot XKM-MFP 5500", false, "Kelmot XKM-MFP 5500"},
      {"Local Raw Printer", true, "Local Raw Printer"},
      {"Generic PostScript Printer", true, "Generic PostScript Printer"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.makeAndModel);
    // Generic texts, including the empty one, are flagged, yet queueModel still returns them
    // unchanged.
    EXPECT_EQ(namesNoDevice(c.makeAndModel), c.generic);
    EXPECT_EQ(queueModel(c.makeAndModel, table), c.model);
  }
}

// A queue joins the way that found its device by what its device URI names, and two queues that
// name nothing of the same device stay apart.
TEST(QueueSource, AQueueIsOneDeviceWithTheWayItsUriNames) {
  const std::vector<std::string> table{"KM-MFP 5500"};
  // Every queue has the same make-and-model, so only its device URI can decide which device it
  // joins; its own way URI is the local queue's address.
  const auto queue = [&](const char* name, const char* deviceUri) {
    return queueFinding(PrintQueue{name, std::string("ipp://localhost/printers/") + name, "Kelmot KM-MFP 5500",
                                   deviceUri, "", 3},
                        table);
  };
  Finding usb;
  usb.source = SourceKind::Usb;
  usb.way = WayKind::Usb;
  usb.uri = "usb://Kelmot/KM-MFP%205500?serial=S1";
  usb.model = "KM-MFP 5500";
  Finding service;
  service.source = SourceKind::Network;
  service.serviceType = "_ipp._tcp.";
  service.uri = "ipp://mfp.local:631/ipp/print";
  service.host = "mfp.local";
  service.model = "KM-MFP 5500";
  Finding snmp;
  snmp.source = SourceKind::Snmp;
  snmp.way = WayKind::Snmp;
  snmp.uri = "snmp://192.0.2.9";
  snmp.addresses = {"192.0.2.9"};
  snmp.model = "KM-MFP 5500";

  FoundDevices found(table);
  // Each queue follows the finding it should join: byserial repeats the USB URI, byhost names
  // mfp.local in other case with a trailing dot, and byaddress names the SNMP address. The
  // elsewhere queue names an address that nothing else has.
  for (const Finding& f : {usb, service, snmp, queue("byserial", "usb://Kelmot/KM-MFP%205500?serial=S1"),
                           queue("byhost", "ipp://MFP.local./ipp/print"), queue("byaddress", "socket://192.0.2.9"),
                           queue("elsewhere", "socket://192.0.2.10")}) {
    ASSERT_TRUE(found.add(f));
  }
  const auto devices = found.devices();
  // Four devices: the three non-queue findings, plus the elsewhere queue on its own.
  ASSERT_EQ(devices.size(), 4u);
  const auto types = [](const FoundDevice& device) {
    std::vector<std::string> out;
    for (const auto& way : device.ways) out.push_back(way.type + " " + way.uri);
    return out;
  };
  // Devices are expected in the order their first finding was added, and a queue's way has the
  // type "queues" and the queue's URI, not its device URI.
  EXPECT_EQ(types(devices[0]), (std::vector<std::string>{"usb usb://Kelmot/KM-MFP%205500?serial=S1",
                                                         "queues ipp://localhost/printers/byserial"}));
  EXPECT_EQ(types(devices[1]), (std::vector<std::string>{"_ipp._tcp. ipp://mfp.local:631/ipp/print",
                                                         "queues ipp://localhost/printers/byhost"}));
  EXPECT_EQ(types(devices[2]), (std::vector<std::string>{"snmp snmp://192.0.2.9", "queues ipp://localhost/printers/byaddress"}));
  EXPECT_EQ(types(devices[3]), (std::vector<std::string>{"queues ipp://localhost/printers/elsewhere"}));
  // All four devices share one model, yet four entries are expected, so foundModels keeps one
  // entry per device rather than per distinct model.
  EXPECT_EQ(found.foundModels().size(), 4u);
}

}  // namespace
}  // namespace km::search
