/*
 * Checks that FoundDevices groups findings from DNS-SD services, USB, SNMP, address probes and
 * WS-Discovery into one entry per physical device. Helpers build each Finding along with the
 * DeviceWay it should become. Each GroupingCase lists add and remove events in order, with the
 * full device list they should produce. expectGrouping replays them on a fresh FoundDevices whose
 * only supported model is "KM-MFP 5500". The cases cover joining by UUID, host, address, serial
 * number and loopback maker and model, keeping different UUIDs apart, and the per-sender bound on
 * ways.
 */
#include "search/FoundDevices.h"

#include <gtest/gtest.h>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "ScriptedSource.h"
#include "search/sources/AddressSource.h"
#include "search/sources/SnmpSource.h"
#include "search/sources/WsdSource.h"

namespace km::search {
namespace {

// A resolved service as the network source finds it.
Finding service(const std::string& name, const std::string& type, const std::string& host, const std::string& uuid,
                const std::string& model, std::vector<std::string> addresses) {
  Finding finding;
  finding.source = SourceKind::Network;
  finding.way = WayKind::Service;
  finding.serviceType = type;
  // The URI comes from name, type and "local." exactly as way() builds it, so an expected way
  // compares equal only when name and type match.
  finding.uri = KMNetServiceCreateDeviceURIFromNameTypeDomain(name, type, "local.");
  finding.name = name;
  finding.model = model;
  finding.host = host;
  finding.uuid = uuid;
  finding.addresses = std::move(addresses);
  return finding;
}

// An expected way holds only type, addresses and URI, so host, UUID and model of a finding are
// checked only through how devices are grouped and named.
DeviceWay way(const std::string& name, const std::string& type, std::vector<std::string> addresses) {
  return {type, std::move(addresses), KMNetServiceCreateDeviceURIFromNameTypeDomain(name, type, "local.")};
}

// Derives the expected foundModels from the expected devices: one entry per supported device, in
// device order, with duplicates kept. For example, "two hosts" gives {"KM-MFP 5500", "KM-MFP
// 5500"}.
std::vector<std::string> supportedModelsOf(const std::vector<FoundDevice>& devices) {
  std::vector<std::string> models;
  for (const auto& device : devices) {
    if (device.supported) models.push_back(device.model);
  }
  return models;
}

enum Kind { Add, Remove };
// Records added and removed in order, and the devices they make.
struct GroupingCase {
  const char* what;
  // Replayed in this order; the order of adds decides the order of ways within a device and of
  // devices in the list.
  std::vector<std::pair<Kind, Finding>> events;
  // Compared with == against devices(), so both the device order and the way order must match
  // exactly.
  std::vector<FoundDevice> expected;
};

void expectGrouping(const GroupingCase& c) {
  // A fresh instance per case keeps cases from sharing state; any model other than "KM-MFP 5500",
  // such as "KM-Other", is expected with supported false.
  FoundDevices found(std::vector<std::string>{"KM-MFP 5500"});
  for (const auto& [kind, record] : c.events) {
    if (kind == Add) found.add(record);
    if (kind == Remove) found.remove(record);
  }
  EXPECT_EQ(found.devices(), c.expected) << c.what;
  EXPECT_EQ(found.foundModels(), supportedModelsOf(c.expected)) << c.what;
}

// Used bare in some findings and with a "urn:uuid:" prefix in others; the cases expect both forms
// to count as the same UUID.
constexpr char kUuid[] = "4509a320-00a0-008f-00b6-002507510eca";
// Both addresses, one IPv4 and one scoped link-local IPv6, are expected to pass through unchanged
// into the ways.
const std::vector<std::string> kBoth{"198.51.100.2", "fe80::2%eth0"};

TEST(FoundDevicesTest, OneEntryPerPhysicalDevice) {
  const Finding ipp = service("Office", "_ipp._tcp.", "kmprinter.local.", kUuid, "KM-MFP 5500", kBoth);
  // Differs from ipp in the case of its host and in the UUID prefix, yet "three types of one host
  // and UUID" expects both in one device.
  const Finding pdl = service("Office", "_pdl-datastream._tcp.", "KMPRINTER.local.",
                                 std::string("urn:uuid:") + kUuid, "KM-MFP 5500", kBoth);
  // No model here: the device still takes its model from the other services of the same UUID.
  const Finding lpd = service("Office LPD", "_printer._tcp.", "kmprinter.local.", kUuid, "", kBoth);
  // The serial is given percent-encoded here but plain "X 1" in the SNMP finding; "USB and SNMP
  // with one serial number" expects them joined.
  const Finding usb = test::usbWay("KM-MFP 5500", "X%201");
  const Finding snmp = snmpFinding("192.0.2.11", "Kelmot", "KM-MFP 5500", "X 1");
  const DeviceWay usbWay{"usb", {}, "usb://Kelmot/KM-MFP%205500?serial=X%201"};
  const DeviceWay snmpWay{"snmp", {"192.0.2.11"}, "snmp://192.0.2.11"};
  const auto snmpAt = [](const std::string& address, const std::string& serial) {
    return snmpFinding(address, "Kelmot", "KM-MFP 5500", serial);
  };
  const auto snmpWayAt = [](const std::string& address) { return DeviceWay{"snmp", {address}, "snmp://" + address}; };
  // A printer that puts its UUID in its IPP record only, and a second queue of a print server.
  const Finding pdlNoUuid = service("Office", "_pdl-datastream._tcp.", "kmprinter.local.", "", "KM-MFP 5500", kBoth);
  // Same host, another UUID and an unsupported model, which is how a second queue on one print
  // server looks.
  const Finding queue = service("Lab", "_ipp._tcp.", "kmprinter.local.", "other", "KM-Other", kBoth);
  // A device asked at its address, answering by IPP and SNMP.
  const auto probedAt = [](const std::string& address, const std::string& uuid, const std::string& serial) {
    KMProbeResult result;
    result.host = address;
    result.addresses = {address};
    result.model = "KM-MFP 5500";
    result.uuid = uuid;
    result.serialNumber = serial;
    // The IPP answer's URI becomes the way's URI, so it has to match probedWays exactly.
    KMProbeAnswer ipp{KMProbeWay::Ipp, KMProbeFailure::None, "ipp://" + address + ":631/ipp/print"};
    KMProbeAnswer snmp{KMProbeWay::Snmp, KMProbeFailure::None, "snmp://" + address};
    // Both findings come from one probe result, so they share host, UUID and serial and are
    // expected in one device.
    return std::pair{probedFinding(result, ipp, result.model),
                     probedFinding(result, snmp, result.model)};
  };
  const auto probedWays = [](const std::string& address) {
    // Both probe ways carry type "address", IPP first, in the same order probedAt returns them.
    return std::vector<DeviceWay>{{"address", {address}, "ipp://" + address + ":631/ipp/print"},
                                  {"address", {address}, "snmp://" + address}};
  };
  // Carries kUuid, so it should join services with that UUID even at another address.
  const auto [probedIpp, probedSnmp] = probedAt("198.51.100.2", kUuid, "");
  // No UUID but a serial, at an address no service uses, so only the USB serial can join it.
  const auto [lonelyIpp, lonelySnmp] = probedAt("192.0.2.40", "", "X 1");
  // "urn:uuid:OTHER" is expected to match the queue's "other": the UUID comparison drops the
  // prefix and ignores case.
  const auto [serverIpp, serverSnmp] = probedAt("198.51.100.2", "urn:uuid:OTHER", "");
  const auto [bareIpp, bareSnmp] = probedAt("198.51.100.2", "", "");
  // A device found over WS-Discovery, its metadata read at its transport address.
  const auto wsdAt = [](const std::string& address, const std::string& uuid, const std::string& serial) {
    WsdDevice device;
    device.endpoint = "urn:uuid:" + uuid;
    device.uuid = uuid;
    device.from = address;
    // The xaddr becomes the way's URI, so wsdWay must rebuild it the same way.
    device.metadata.xaddr = "http://" + address + ":5357/" + uuid;
    device.metadata.metadata.manufacturer = "Kelmot";
    device.metadata.metadata.modelName = "KM-MFP 5500";
    device.metadata.metadata.serialNumber = serial;
    return wsdFinding(device);
  };
  const auto wsdWay = [](const std::string& address, const std::string& uuid) {
    return DeviceWay{"wsd", {address}, "http://" + address + ":5357/" + uuid};
  };
  // Takes first by value, so concatenating never changes the vectors the caller passed in.
  const auto withWays = [](std::vector<DeviceWay> first, const std::vector<DeviceWay>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };
  const GroupingCase cases[] = {
      {"a WS-Discovery endpoint joins the services of its TXT UUID, on another address",
       {{Add, service("Office", "_ipp._tcp.", "kmprinter.local.", kUuid, "KM-MFP 5500", {"fe80::2%eth0"})},
        {Add, wsdAt("198.51.100.2", kUuid, "")}},
       {{"KM-MFP 5500", true,
         {way("Office", "_ipp._tcp.", {"fe80::2%eth0"}), wsdWay("198.51.100.2", kUuid)}}}},
      {"a WS-Discovery endpoint joins the printer-uuid of a device asked at its address",
       {{Add, probedIpp}, {Add, wsdAt("192.0.2.50", kUuid, "")}},
       {{"KM-MFP 5500", true, {probedWays("198.51.100.2").front(), wsdWay("192.0.2.50", kUuid)}}}},
      {"a WS-Discovery endpoint joins USB by serial number",
       {{Add, usb}, {Add, wsdAt("192.0.2.40", "1111", "X 1")}},
       {{"KM-MFP 5500", true, {usbWay, wsdWay("192.0.2.40", "1111")}}}},
      {"a WS-Discovery endpoint without a shared UUID joins SNMP by address",
       {{Add, snmp}, {Add, wsdAt("192.0.2.11", "2222", "")}},
       {{"KM-MFP 5500", true, {snmpWay, wsdWay("192.0.2.11", "2222")}}}},
      {"two WS-Discovery endpoints with different UUIDs stay apart, whatever joins them",
       {{Add, wsdAt("192.0.2.11", "3333", "X 1")}, {Add, wsdAt("192.0.2.11", "4444", "X 1")}},
       {{"KM-MFP 5500", true, {wsdWay("192.0.2.11", "3333")}}, {"KM-MFP 5500", true, {wsdWay("192.0.2.11", "4444")}}}},
      {"a device asked at its address joins its services by UUID and address",
       {{Add, probedIpp}, {Add, probedSnmp}, {Add, service("Office", "_ipp._tcp.", "kmprinter.local.", kUuid,
                                                           "KM-MFP 5500", {"fe80::2%eth0"})}},
       {{"KM-MFP 5500", true,
         withWays(probedWays("198.51.100.2"), {way("Office", "_ipp._tcp.", {"fe80::2%eth0"})})}}},
      {"a device asked at its address joins USB by serial number",
       {{Add, usb}, {Add, lonelyIpp}, {Add, lonelySnmp}},
       {{"KM-MFP 5500", true, withWays({usbWay}, probedWays("192.0.2.40"))}}},
      {"a print server asked at its address joins the queue of its UUID only",
       {{Add, ipp}, {Add, queue}, {Add, serverIpp}, {Add, serverSnmp}},
       {{"KM-MFP 5500", true, {way("Office", "_ipp._tcp.", kBoth)}},
        {"KM-MFP 5500", true, withWays({way("Lab", "_ipp._tcp.", kBoth)}, probedWays("198.51.100.2"))}}},
      {"a device asked at its address without a UUID joins the host at that address",
       {{Add, ipp}, {Add, bareIpp}, {Add, bareSnmp}},
       {{"KM-MFP 5500", true, withWays({way("Office", "_ipp._tcp.", kBoth)}, probedWays("198.51.100.2"))}}},
      {"three types of one host and UUID",
       {{Add, ipp}, {Add, pdl}, {Add, lpd}, {Add, ipp}},
       {{"KM-MFP 5500", true,
         {way("Office", "_ipp._tcp.", kBoth), way("Office", "_pdl-datastream._tcp.", kBoth),
          way("Office LPD", "_printer._tcp.", kBoth)}}}},
      {"two printers behind one host",
       {{Add, ipp}, {Add, service("Lab", "_ipp._tcp.", "kmprinter.local.", "other", "KM-Other", kBoth)}},
       {{"KM-MFP 5500", true, {way("Office", "_ipp._tcp.", kBoth)}},
        {"KM-Other", false, {way("Lab", "_ipp._tcp.", kBoth)}}}},
      {"two hosts",
       {{Add, ipp}, {Add, service("Lab", "_ipp._tcp.", "lab.local.", kUuid, "KM-MFP 5500", {"198.51.100.3"})}},
       {{"KM-MFP 5500", true, {way("Office", "_ipp._tcp.", kBoth)}},
        {"KM-MFP 5500", true, {way("Lab", "_ipp._tcp.", {"198.51.100.3"})}}}},
      {"USB and SNMP with one serial number", {{Add, usb}, {Add, snmp}}, {{"KM-MFP 5500", true, {usbWay, snmpWay}}}},
      {"SNMP at an address of a host",
       {{Add, snmp}, {Add, service("Office", "_ipp._tcp.", "kmprinter.local.", "", "", {"192.0.2.11"})}},
       {{"KM-MFP 5500", true, {snmpWay, way("Office", "_ipp._tcp.", {"192.0.2.11"})}}}},
      {"one service gone", {{Add, ipp}, {Add, pdl}, {Remove, ipp}},
       {{"KM-MFP 5500", true, {way("Office", "_pdl-datastream._tcp.", kBoth)}}}},
      {"a report without a resolve keeps what the resolve found",
       {{Add, ipp}, {Add, service("Office", "_ipp._tcp.", "", "", "", {})}},
       {{"KM-MFP 5500", true, {way("Office", "_ipp._tcp.", kBoth)}}}},
      {"services without a UUID join their host's one UUID",
       {{Add, service("Desk", "_printer._tcp.", "kmprinter.local.", "", "", kBoth)}, {Add, ipp}, {Add, pdlNoUuid}},
       {{"KM-MFP 5500", true,
         {way("Desk", "_printer._tcp.", kBoth), way("Office", "_ipp._tcp.", kBoth),
          way("Office", "_pdl-datastream._tcp.", kBoth)}}}},
      {"the UUID in the IPP record only, with an SNMP answer",
       {{Add, pdlNoUuid}, {Add, snmpAt("198.51.100.2", "")}, {Add, ipp}},
       {{"KM-MFP 5500", true,
         {way("Office", "_pdl-datastream._tcp.", kBoth), snmpWayAt("198.51.100.2"), way("Office", "_ipp._tcp.", kBoth)}}}},
      {"a print server's queues and its raw port without a UUID",
       {{Add, ipp}, {Add, queue}, {Add, pdlNoUuid}},
       {{"KM-MFP 5500", true, {way("Office", "_ipp._tcp.", kBoth)}},
        {"KM-Other", false, {way("Lab", "_ipp._tcp.", kBoth)}},
        {"KM-MFP 5500", true, {way("Office", "_pdl-datastream._tcp.", kBoth)}}}},
      {"a print server that answers SNMP: its queues stay apart, and the answer cannot tell which it is",
       {{Add, snmpAt("198.51.100.2", "")}, {Add, ipp}, {Add, queue}},
       {{"KM-MFP 5500", true, {snmpWayAt("198.51.100.2")}},
        {"KM-MFP 5500", true, {way("Office", "_ipp._tcp.", kBoth)}},
        {"KM-Other", false, {way("Lab", "_ipp._tcp.", kBoth)}}}},
      {"different UUIDs stay apart when a serial number would join them",
       {{Add, service("Office", "_ipp._tcp.", "a.local.", kUuid, "KM-MFP 5500", {"192.0.2.21"})},
        {Add, service("Lab", "_ipp._tcp.", "b.local.", "other", "KM-Other", {"192.0.2.22"})},
        {Add, snmpAt("192.0.2.21", "S1")}, {Add, snmpAt("192.0.2.22", "S1")}},
       {{"KM-MFP 5500", true, {way("Office", "_ipp._tcp.", {"192.0.2.21"}), snmpWayAt("192.0.2.21")}},
        {"KM-MFP 5500", true, {way("Lab", "_ipp._tcp.", {"192.0.2.22"}), snmpWayAt("192.0.2.22")}}}},
      {"the supported model names the device",
       {{Add, lpd}, {Add, service("Office", "_ipp._tcp.", "kmprinter.local.", kUuid, "KM-Other", kBoth)}, {Add, pdl}},
       {{"KM-MFP 5500", true,
         {way("Office LPD", "_printer._tcp.", kBoth), way("Office", "_ipp._tcp.", kBoth),
          way("Office", "_pdl-datastream._tcp.", kBoth)}}}},
  };
  for (const auto& c : cases) expectGrouping(c);
}

// ipp-usb serves each IPP-over-USB device on loopback, announced with the maker and model of its
// device ID and a UUID of its own: only those tell which USB device a service is.
TEST(FoundDevicesTest, AServiceOnLoopbackIsTheOnlyUsbDeviceOfItsMakerAndModel) {
  const auto overUsb = [](const std::string& name, const std::string& type, const std::string& maker,
                          const std::string& model) {
    // Services on loopback carry no addresses; the UUID is the service's own, so it cannot tie the
    // service to the USB device.
    Finding finding = service(name, type, "desktop.local.", kUuid, model, {});
    finding.maker = maker;
    finding.onLoopback = true;
    return finding;
  };
  const Finding ipp = overUsb("KM-MFP 5500 USB", "_ipp._tcp.", "Kelmot", "KM-MFP 5500");
  // Maker and model differ from ipp's only in case, and the first case expects both joined to the
  // USB device, so this matching ignores case.
  const Finding escl = overUsb("KM-MFP 5500 USB", "_uscan._tcp.", "KELMOT", "km-mfp 5500");
  const Finding usb = test::usbWay("KM-MFP 5500", "X1");
  const DeviceWay usbWay{"usb", {}, "usb://Kelmot/KM-MFP%205500?serial=X1"};
  const DeviceWay ippWay = way("KM-MFP 5500 USB", "_ipp._tcp.", {});
  const DeviceWay esclWay = way("KM-MFP 5500 USB", "_uscan._tcp.", {});
  Finding onTheNetwork = ipp;
  // The same record off loopback: it must stay a separate device even though maker and model
  // match.
  onTheNetwork.onLoopback = false;
  const GroupingCase cases[] = {
      {"the USB device and the services on loopback of its maker and model",
       {{Add, usb}, {Add, ipp}, {Add, escl}},
       {{"KM-MFP 5500", true, {usbWay, ippWay, esclWay}}}},
      {"another model on loopback stays apart",
       {{Add, usb}, {Add, overUsb("KM-Other USB", "_ipp._tcp.", "Kelmot", "KM-Other")}},
       {{"KM-MFP 5500", true, {usbWay}}, {"KM-Other", false, {way("KM-Other USB", "_ipp._tcp.", {})}}}},
      {"of two USB devices alike, the service cannot tell which it serves",
       {{Add, usb}, {Add, test::usbWay("KM-MFP 5500", "X2")}, {Add, ipp}},
       {{"KM-MFP 5500", true, {usbWay}},
        {"KM-MFP 5500", true, {{"usb", {}, "usb://Kelmot/KM-MFP%205500?serial=X2"}}},
        {"KM-MFP 5500", true, {ippWay}}}},
      {"a service on the network is not the USB device, whatever it names",
       {{Add, usb}, {Add, onTheNetwork}},
       {{"KM-MFP 5500", true, {usbWay}}, {"KM-MFP 5500", true, {ippWay}}}},
  };
  for (const auto& c : cases) expectGrouping(c);
}

// A WS-Discovery endpoint of the host at address, its metadata read at xaddr; no model when the read
// failed. uuid "": an endpoint address that is no UUID.
Finding wsdEndpoint(const std::string& address, const std::string& uuid, const std::string& xaddr,
                    const std::string& model, const std::string& serial) {
  WsdDevice device;
  // Without a UUID, the endpoint is a non-UUID URN built from the xaddr, so each xaddr gives a
  // distinct endpoint.
  device.endpoint = uuid.empty() ? "urn:kelmot:" + xaddr : "urn:uuid:" + uuid;
  device.uuid = uuid;
  device.from = address;
  device.metadata.xaddr = xaddr;
  // An empty model stands for a failed metadata read, so the manufacturer is left empty too.
  device.metadata.metadata.manufacturer = model.empty() ? "" : "Kelmot";
  device.metadata.metadata.modelName = model;
  device.metadata.metadata.serialNumber = serial;
  return wsdFinding(device);
}

// A host that answers with endpoint after endpoint adds a bounded number of ways, and the devices it
// makes keep the model their ways told, as foundModels lists them.
TEST(FoundDevicesTest, WhatOneSenderAddsIsBoundedAndItsDevicesKeepTheirModel) {
  constexpr char kHost[] = "192.0.2.66";
  // The limit on ways one sender address may add.
  constexpr size_t kFill = FoundDevices::kMaxWaysPerSender;
  const std::string shared = std::string("http://") + kHost + ":80/";
  const auto own = [&](size_t i) { return shared + std::to_string(i); };
  // The suffix gives 12-digit distinct UUIDs; for example, i = 5 gives
  // "00000000-0000-4000-8000-100000000005".
  const auto uuid = [](size_t i) { return "00000000-0000-4000-8000-" + std::to_string(100000000000 + i); };
  const auto wsdWay = [&](const std::string& uri) { return DeviceWay{"wsd", {kHost}, uri}; };

  GroupingCase oneTransportAddress{
      "64 endpoints of one serial number at the host's one transport address, the last reads failing", {}, {}};
  // All 64 endpoints have different UUIDs but share one xaddr. The expected result is one device
  // with the single shared way, whose model survives the later failed reads.
  for (size_t i = 0; i < 64; ++i) {
    // Reads 0 to 42 succeed; endpoints 43 to 63, 21 in all, fail.
    const bool read = i < 43;
    oneTransportAddress.events.emplace_back(
        Add, wsdEndpoint(kHost, uuid(i), shared, read ? "KM-MFP 5500" : "", read ? "X 1" : ""));
  }
  oneTransportAddress.expected = {{"KM-MFP 5500", true, {wsdWay(shared)}}};

  GroupingCase withoutUUIDs{"64 endpoints without UUIDs, one serial number: one device of the sender's fill of ways",
                    {},
                    {{"KM-MFP 5500", true, {}}}};
  for (size_t i = 0; i < 64; ++i) {
    withoutUUIDs.events.emplace_back(Add, wsdEndpoint(kHost, "", own(i), "KM-MFP 5500", "X 1"));
  }
  // Only the first kFill endpoints are admitted; later ones from the same sender are dropped.
  for (size_t i = 0; i < kFill; ++i) withoutUUIDs.expected[0].ways.push_back(wsdWay(own(i)));

  GroupingCase ownUUIDs{
      "64 endpoints with UUIDs of their own: the sender's fill of devices, and another host's still counts", {}, {}};
  for (size_t i = 0; i < 64; ++i) {
    ownUUIDs.events.emplace_back(Add, wsdEndpoint(kHost, uuid(i), own(i), "KM-MFP 5500", "X 1"));
  }
  // From another sender, so the first sender's bound does not refuse it and it still gets a
  // device.
  ownUUIDs.events.emplace_back(Add, wsdEndpoint("192.0.2.5", uuid(99), "http://192.0.2.5:80/", "KM-MFP 5500", "X 2"));
  for (size_t i = 0; i < kFill; ++i) ownUUIDs.expected.push_back({"KM-MFP 5500", true, {wsdWay(own(i))}});
  ownUUIDs.expected.push_back({"KM-MFP 5500", true, {{"wsd", {"192.0.2.5"}, "http://192.0.2.5:80/"}}});

  GroupingCase removed{"a way gone makes room for another", {}, {{"KM-MFP 5500", true, {}}}};
  // kFill + 1 adds: own(kFill) is one over the bound and is refused.
  for (size_t i = 0; i <= kFill; ++i) {
    removed.events.emplace_back(Add, wsdEndpoint(kHost, "", own(i), "KM-MFP 5500", ""));
  }
  // Removing own(0) frees one slot for this sender.
  removed.events.emplace_back(Remove, wsdEndpoint(kHost, "", own(0), "KM-MFP 5500", ""));
  // The freed slot goes to this new way; the earlier refused own(kFill) is not brought back.
  removed.events.emplace_back(Add, wsdEndpoint(kHost, "", own(kFill + 1), "KM-MFP 5500", ""));
  for (size_t i = 1; i < kFill; ++i) removed.expected[0].ways.push_back(wsdWay(own(i)));
  // The result is own(1) to own(kFill - 1), then own(kFill + 1).
  removed.expected[0].ways.push_back(wsdWay(own(kFill + 1)));

  GroupingCase updated{"a known way is updated when its sender has its fill", {}, {{"KM-MFP 5500", true, {}}}};
  // kFill ways with failed reads fill the sender's quota.
  for (size_t i = 0; i < kFill; ++i) updated.events.emplace_back(Add, wsdEndpoint(kHost, "", own(i), "", ""));
  // A re-add of a known URI is an update, not a new way, so the device gets its model even at the
  // limit.
  updated.events.emplace_back(Add, wsdEndpoint(kHost, "", own(0), "KM-MFP 5500", ""));
  for (size_t i = 0; i < kFill; ++i) updated.expected[0].ways.push_back(wsdWay(own(i)));

  // A print server's queues under each type the search browses: DNS-SD names no sender to bound.
  GroupingCase printServer{"a print server's 21 services", {}, {}};
  // Seven types for each of three queues makes 21 services from one address. All are expected to
  // be kept, grouped into three devices by their queue-name UUIDs.
  const char* types[] = {"_pdl-datastream._tcp.", "_ipp._tcp.", "_ipps._tcp.", "_printer._tcp.",
                         "_uscan._tcp.", "_uscans._tcp.", "_scanner._tcp."};
  for (const char* queue : {"Queue 1", "Queue 2", "Queue 3"}) {
    printServer.expected.push_back({"KM-MFP 5500", true, {}});
    for (const char* type : types) {
      // The queue name doubles as the UUID, so each queue's seven services share one UUID and stay
      // apart from the other queues.
      printServer.events.emplace_back(Add, service(queue, type, "server.local.", queue, "KM-MFP 5500", {kHost}));
      printServer.expected.back().ways.push_back(way(queue, type, {kHost}));
    }
  }

  const Finding usb = test::usbWay("KM-MFP 5500", "X%201");
  const DeviceWay usbWay{"usb", {}, "usb://Kelmot/KM-MFP%205500?serial=X%201"};
  const GroupingCase cases[] = {
      oneTransportAddress,
      withoutUUIDs,
      ownUUIDs,
      removed,
      updated,
      printServer,
      {"a failed read of a way joined by its serial number leaves it joined, with its model",
       {{Add, usb},
        {Add, wsdEndpoint(kHost, uuid(1), shared, "KM-MFP 5500", "X 1")},
        {Add, wsdEndpoint(kHost, uuid(1), shared, "", "")}},
       {{"KM-MFP 5500", true, {usbWay, wsdWay(shared)}}}},
  };
  for (const auto& c : cases) expectGrouping(c);
}

}  // namespace
}  // namespace km::search
