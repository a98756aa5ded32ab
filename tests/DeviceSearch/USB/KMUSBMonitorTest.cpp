/*
 * Tests the USB printer monitor against an in-memory bus. Each test plugs scripted printers into a
 * MemoryBus and starts monitoring with a context whose add and remove callbacks append Events. It
 * then checks three things: those events, the records KMUSBMonitorReportedDevices returns, and the
 * devices handed to the dropped callback. Devices already present are handled before
 * KMUSBMonitoringStart returns, while later plugs and unplugs take effect only once
 * MemoryBus::settle runs the pending work. SetUp writes a default allow list into a temporary
 * resources directory, and TearDown ends monitoring after each test.
 */
#include "DeviceSearch/USB/KMUSBMonitor.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/PropertyList.h"
#include "platform/usb/MemoryUsbBus.h"

namespace km {
namespace {

using usb::test::deviceIDAnswer;
using usb::test::makePrinter;
using usb::test::MemoryBus;
using usb::test::MemoryDevice;
using usb::test::PrinterScript;
using usb::test::stringDescriptor;

// One callback call: added tells arrival from departure, record keeps the address passed in so
// tests can compare it with the stored record, and the strings are copied when the callback runs.
struct Event {
  bool added;
  const MyPrivateData* record;
  std::string MFG, MDL, URI;
};

// The vendor defaults to kKMUSBMakerVendorID, which the tests below see accepted without any allow
// list entry; other vendors must match the allow list.
PrinterScript printerScript(std::uint32_t location, std::string_view id, std::uint16_t vendor = kKMUSBMakerVendorID,
                            std::uint16_t product = 0x0001) {
  PrinterScript script;
  script.identity = {vendor, product, location, "Model 100"};
  script.deviceIDAnswer = deviceIDAnswer(id);
  // String descriptor 3 holds the serial "X1", which the URI uses only when the device ID has no
  // SN field: with SN:S1 the URI ends in serial=S1.
  script.serialNumberIndex = 3;
  script.strings = {{3, stringDescriptor(u"X1")}};
  return script;
}

std::shared_ptr<MemoryDevice> printer(std::uint32_t location, std::string_view id = "MFG:ACME;MDL:Model 100;SN:S1;") {
  return makePrinter(printerScript(location, id));
}

class KMUSBMonitor : public testing::Test {
 protected:
  void SetUp() override {
    context_.addCallBack = [this](const MyPrivateData& r) {
      events.push_back({true, &r, r.MFG, r.MDL, r.deviceURI});
      return 0;
    };
    context_.removeCallBack = [this](const MyPrivateData& r) {
      events.push_back({false, &r, r.MFG, r.MDL, r.deviceURI});
      return 0;
    };
    // Accepts vendor 0x1234 with product 0x00ab under the shared key "Other"; the AllowList test
    // shows which shapes of this file accept a device.
    writeAllowList(Dictionary{{"VendorID", Dictionary{{"Other", "0x1234"}}},
                              {"ProductID", Dictionary{{"Other", Dictionary{{"p", "0x00ab"}}}}}});
  }
  void TearDown() override { KMUsBMonitoringEnd(); }

  void writeAllowList(const Value& list) {
    ASSERT_EQ(writePropertyList(resources_.path() / "KMDeviceSearchID.plist", list), PlistStatus::Ok);
  }

  // Besides the context, start hands the monitor the bus, a bundle rooted at the resources
  // directory and a callback that collects dropped devices.
  std::int32_t start(const KMUSBServiceContext* context) {
    return KMUSBMonitoringStart(
        context, {bus, std::make_shared<const Bundle>(resources_.path()),
                  [this](const KMUSBDroppedDevice& d) { dropped.push_back(d); }});
  }
  std::int32_t start() { return start(&context_); }

  // Number of records the monitor currently keeps, counted through the list head it returns.
  static std::int32_t listed() { return count(KMUSBMonitorReportedDevices()); }

  // Public so that tests can replace the bus between monitoring runs.
  std::shared_ptr<MemoryBus> bus = std::make_shared<MemoryBus>();
  std::vector<Event> events;
  std::vector<KMUSBDroppedDevice> dropped;

 private:
  KMUSBServiceContext context_;
  TempDir resources_;
};

TEST_F(KMUSBMonitor, DevicePresentAtStartIsReportedBeforeStartReturns) {
  bus->plug({printer(0x01200000)});
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].added);
  EXPECT_EQ(events[0].MFG, "ACME");
  EXPECT_EQ(events[0].MDL, "Model 100");
  EXPECT_EQ(events[0].URI, "usb://ACME/Model%20100?serial=S1");

  // The add callback received a reference to the very record kept in the list, not a copy.
  const MyPrivateData& record = *KMUSBMonitorReportedDevices()->data;
  EXPECT_EQ(&record, events[0].record);
  EXPECT_EQ(record.locationID, 0x01200000u);
  EXPECT_EQ(record.deviceName, "Model 100");
  ASSERT_NE(record.interfaceInterface, nullptr);
  EXPECT_EQ(record.interfaceInterface->interfaceNumber(), 0);
  // Reading the device leaves its interface closed; see
  // DevicesAreClosedOnceReadAndWhenMonitoringEnds.
  EXPECT_FALSE(record.interfaceInterface->isOpen());
  // Pipe 1 is an interrupt pipe and is skipped.
  EXPECT_EQ(record.bulkOutPipeRef, 2);
  EXPECT_EQ(record.bulkOutMaxPacketSize, 512);
  EXPECT_EQ(record.bulkInPipeRef, 3);
  EXPECT_EQ(record.bulkInMaxPacketSize, 256);
}

TEST_F(KMUSBMonitor, ArrivalsAndDeparturesComeOnTheRunLoop) {
  ASSERT_EQ(start(), 0);
  auto device = printer(0x01300000);
  bus->plug({device});
  // Arrivals after start are queued, so no callback runs until settle.
  EXPECT_TRUE(events.empty());
  MemoryBus::settle();
  ASSERT_EQ(events.size(), 1u);

  bus->unplug(device);
  EXPECT_EQ(events.size(), 1u);
  MemoryBus::settle();
  ASSERT_EQ(events.size(), 2u);
  const Event& removed = events[1];
  EXPECT_FALSE(removed.added);
  // The departure passes the same record and strings that the arrival did.
  EXPECT_EQ(removed.record, events[0].record);
  EXPECT_EQ(removed.MFG, events[0].MFG);
  EXPECT_EQ(removed.MDL, events[0].MDL);
  EXPECT_EQ(removed.URI, events[0].URI);
  EXPECT_EQ(listed(), 0);
}

TEST_F(KMUSBMonitor, OtherVendorsDeviceNotInTheAllowListLeavesNothing) {
  auto keyboard = std::make_shared<MemoryDevice>(MemoryDevice::Identity{0x046D, 0xC31C, 0x01400000, "USB Keyboard"},
                                                 std::vector<usb::InterfaceDescriptor>{}, nullptr);
  bus->plug({keyboard});
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(listed(), 0);
  EXPECT_TRUE(keyboard->requests().empty());
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].reason, KMUSBDropReason::NotAccepted);
  bus->unplug(keyboard);
  MemoryBus::settle();
  EXPECT_TRUE(events.empty());
}

// Each row runs a fresh monitor with a single device; rows without MFG expect the device to be
// dropped, so no add event. For the 243-letter row the ID is 10 + 243 + 1 = 254 bytes, or 256 with
// its two-byte length prefix. One more letter pushes the closing semicolon to byte 257.
TEST_F(KMUSBMonitor, DeviceIDFields) {
  struct Row {
    std::string id;
    std::optional<std::string> MFG;  // none: dropped
    std::string uriPrefix;
  };
  const Row rows[] = {
      {"MFG:ACME;", std::nullopt, ""},
      {"mfg:ACME;mdl:Model 100;", std::nullopt, ""},
      {"MFG:ACME;mdl:Model 100;", std::nullopt, ""},
      {"MANUFACTURER:ACME;MODEL:Model 100;", "ACME", "usb://ACME/Model%20100"},
      {"XMFG:Other;MFG:ACME;MDL:Model 100;", "ACME", "usb://ACME/"},
      {"DES:MFG:ACME;MDL:Model 100;", std::nullopt, ""},
      {"MFG:;MDL:Model 100;", "", "usb://"},
      {"MFG:ACME;MDL:Model 100", std::nullopt, ""},
      {"MFG: ACME;MDL:Model 100;", " ACME", "usb://ACME/"},
      {"CLS:PRINTER;MDL:M;MFG:ACME\";", "ACME", "usb://ACME%22/"},
      // Only the first 256 bytes are read: a value must close within them.
      {"MDL:M;MFG:" + std::string(243, 'a') + ";", std::string(243, 'a'), "usb://aaa"},
      {"MDL:M;MFG:" + std::string(244, 'a') + ";", std::nullopt, ""},
      {"MFG:\xC3\xA9;MDL:M;", "\xC3\xA9", "usb://%C3%A9/"},
      {"MFG:\xC3;MDL:M;", std::nullopt, ""},
  };
  std::uint32_t location = 0x01000000;
  for (const auto& row : rows) {
    events.clear();
    // Each row moves the location on by 0x00100000, so no two rows share a location ID.
    bus->plug({printer(location += 0x00100000, row.id)});
    ASSERT_EQ(start(), 0);
    if (!row.MFG) {
      EXPECT_TRUE(events.empty()) << row.id;
    } else {
      ASSERT_EQ(events.size(), 1u) << row.id;
      EXPECT_EQ(events[0].MFG, *row.MFG);
      EXPECT_TRUE(events[0].URI.starts_with(row.uriPrefix)) << events[0].URI;
    }
    // Ending monitoring and swapping in a new bus leaves the next row with only its own device.
    KMUsBMonitoringEnd();
    bus = std::make_shared<MemoryBus>();
  }
}

TEST_F(KMUSBMonitor, DeviceWithoutInterfaceZeroIsWatchedButNotReported) {
  PrinterScript script = printerScript(0x01500000, "MFG:ACME;MDL:Model 100;");
  // The device offers only interface 1, so it is kept for its departure but not reported. Its
  // removal still calls back, with the model read but an empty URI.
  script.interfaces = {PrinterScript::printerInterface(1)};
  auto device = makePrinter(script);
  bus->plug({device});
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(listed(), 0);

  bus->unplug(device);
  MemoryBus::settle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].added);
  EXPECT_EQ(events[0].MDL, "Model 100");
  EXPECT_EQ(events[0].URI, "");
}

TEST_F(KMUSBMonitor, UnpluggingOneOfTwoLeavesTheOther) {
  auto first = printer(0x01100000);
  auto second = printer(0x01200000);
  bus->plug({first, second});
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(listed(), 2);
  bus->unplug(first);
  MemoryBus::settle();
  ASSERT_EQ(listed(), 1);
  // The remaining record is the second device's, at 0x01200000.
  EXPECT_EQ(KMUSBMonitorReportedDevices()->data->locationID, 0x01200000u);
  bus->unplug(second);
  MemoryBus::settle();
  EXPECT_EQ(listed(), 0);
}

TEST_F(KMUSBMonitor, AllowList) {
  struct Row {
    const char* name;
    std::optional<Value> list;  // none: no file
    bool accepted;
  };
  // Builds a root dictionary with VendorID and, when given, ProductID; vendors and products are
  // linked by their shared key.
  auto list = [](Value vendors, std::optional<Value> products) {
    Dictionary root{{"VendorID", std::move(vendors)}};
    if (products) root.emplace("ProductID", std::move(*products));
    return Value(std::move(root));
  };
  const Dictionary vendor{{"Other", "0x1234"}};
  // The device is vendor 0x1234, product 0x00AB. Product "0x00ab" matches whatever the case of its
  // hex digits, and an empty product dictionary accepts every product. A missing file, a
  // non-dictionary root, a missing or empty VendorID, a missing ProductID, or no product entry
  // under the vendor's key all reject it.
  const Row rows[] = {
      {"product listed, other case", list(vendor, Dictionary{{"Other", Dictionary{{"p", "0x00ab"}}}}), true},
      {"vendor listed in lower case", list(Dictionary{{"Other", "0x1234"}, {"Z", "0xabcd"}},
                                           Dictionary{{"Other", Dictionary{}}}), true},
      {"empty product dictionary: every product", list(vendor, Dictionary{{"Other", Dictionary{}}}), true},
      {"only other products", list(vendor, Dictionary{{"Other", Dictionary{{"p", "0x0001"}}}}), false},
      {"vendor not listed", list(Dictionary{{"Other", "0x4321"}}, Dictionary{{"Other", Dictionary{}}}), false},
      {"no file", std::nullopt, false},
      {"not a dictionary", Value(Array{}), false},
      {"VendorID missing", Value(Dictionary{{"ProductID", Dictionary{{"Other", Dictionary{}}}}}), false},
      {"VendorID empty", list(Dictionary{}, Dictionary{{"Other", Dictionary{}}}), false},
      {"ProductID missing", list(vendor, std::nullopt), false},
      {"no product entry for the vendor", list(vendor, Dictionary{{"Else", Dictionary{}}}), false},
  };
  for (const auto& row : rows) {
    events.clear();
    TempDir resources;
    if (row.list) ASSERT_EQ(writePropertyList(resources.path() / "KMDeviceSearchID.plist", *row.list), PlistStatus::Ok);
    auto device = makePrinter(printerScript(0x01600000, "MFG:ACME;MDL:M;", 0x1234, 0x00AB));
    bus = std::make_shared<MemoryBus>();
    bus->plug({device});
    // No remove callback, and below no dropped callback: acceptance is judged only by the add
    // callback firing.
    KMUSBServiceContext context{[this](const MyPrivateData&) {
                                  events.push_back({});
                                  return 0;
                                },
                                nullptr};
    ASSERT_EQ(KMUSBMonitoringStart(&context, {bus, std::make_shared<const Bundle>(resources.path()), nullptr}), 0);
    EXPECT_EQ(events.size(), row.accepted ? 1u : 0u) << row.name;
    KMUsBMonitoringEnd();
  }
}

// The device leaves in the middle of a request: when GET_DEVICE_ID fails it is dropped and never
// mentioned; once it is watched, it is not reported but its departure is.
TEST_F(KMUSBMonitor, DeviceLeavingWhileItIsRead) {
  using When = bool (*)(const usb::ControlSetup&);
  struct Row {
    const char* name;
    When leaveAt;  // the request during which it leaves
    int status;    // what that request answers
    std::vector<bool> expected;
  };
  // bRequest 0 is the GET_DEVICE_ID request; wValue 0x0303 asks for string descriptor index 3, the
  // serial string.
  const When deviceID = [](const usb::ControlSetup& s) { return s.bRequest == 0; };
  const When serialString = [](const usb::ControlSetup& s) { return s.wValue == 0x0303; };
  const Row rows[] = {
      {"GET_DEVICE_ID fails", deviceID, ENODEV, {}},
      {"GET_DEVICE_ID answered as it goes", deviceID, 0, {}},
      {"serial string read fails", serialString, ENODEV, {false}},
  };
  std::uint32_t location = 0x02000000;
  for (const auto& row : rows) {
    events.clear();
    ASSERT_EQ(start(), 0);
    auto device = printer(location += 0x00100000, "MFG:ACME;MDL:Model 100;");
    std::weak_ptr<MemoryDevice> weak = device;
    // The responder unplugs the device in the middle of the chosen request. It holds only a weak
    // pointer, so it does not keep the device alive for the expiry check below.
    device->setResponder([this, weak, row](const usb::ControlSetup& setup, std::size_t, const StopToken*) {
      if (row.leaveAt(setup)) {
        if (auto self = weak.lock()) bus->unplug(self);
        // With status 0 the request is still answered normally although the device has already
        // left.
        if (row.status != 0) return usb::test::ControlAnswer{row.status, {}};
      }
      if (setup.bRequest == 0) return usb::test::ControlAnswer{0, deviceIDAnswer("MFG:ACME;MDL:Model 100;")};
      return usb::test::ControlAnswer{0, usb::test::deviceDescriptor(kKMUSBMakerVendorID, 1, 0, 0, 3)};
    });
    bus->plug({device});
    // The test drops its own reference, so weak expires only if neither the bus nor the monitor
    // keeps the device.
    device.reset();
    MemoryBus::settle();
    std::vector<bool> kinds;
    for (const auto& event : events) kinds.push_back(event.added);
    EXPECT_EQ(kinds, row.expected) << row.name;
    EXPECT_EQ(listed(), 0) << row.name;
    EXPECT_TRUE(weak.expired()) << row.name << ": nothing is left holding the device";
    KMUsBMonitoringEnd();
  }
}

TEST_F(KMUSBMonitor, StringDescriptorLongerThanItsTransfer) {
  PrinterScript script = printerScript(0x01700000, "MFG:ACME;MDL:Model 100;");
  // bLength claims 0xFF bytes but only six arrive. The serial is taken from the bytes transferred,
  // type 3 then UTF-16LE "Q7", and since the ID has no SN it ends up in the URI.
  script.strings[3] = {0xFF, 3, 'Q', 0, '7', 0};
  bus->plug({makePrinter(script)});
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].URI, "usb://ACME/Model%20100?serial=Q7");
}

TEST_F(KMUSBMonitor, DeviceIDLongerThan256Bytes) {
  // 23 + 300 + 9 = 332 bytes, so the last request asks for 334: the whole ID plus its two-byte
  // length prefix, and SN:LATE is read.
  const std::string id = "MFG:ACME;MDL:Model 100;" + std::string(300, 'x') + ";SN:LATE;";
  auto device = printer(0x01800000, id);
  bus->plug({device});
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].MDL, "Model 100");
  EXPECT_EQ(events[0].URI, "usb://ACME/Model%20100?serial=LATE");
  EXPECT_EQ(device->requests().back().length, id.size() + 2);
}

TEST_F(KMUSBMonitor, TwentyDevicesArrivingAtOnce) {
  ASSERT_EQ(start(), 0);
  std::vector<std::shared_ptr<MemoryDevice>> devices;
  for (std::uint8_t port = 1; port <= 20; ++port) {
    // Two-level port paths that differ for every port: port 1 gives {1, 2}, port 14 gives {1, 15},
    // port 15 gives {2, 1} and port 20 gives {2, 6}.
    const std::uint8_t ports[] = {static_cast<std::uint8_t>(1 + port / 15), static_cast<std::uint8_t>(1 + port % 15)};
    const auto location = usb::locationIDFromPortPath(1, ports);
    // Each device has its own SN, so all twenty URIs differ.
    devices.push_back(printer(location, "MFG:ACME;MDL:Model 100;SN:" + std::to_string(port) + ";"));
  }
  bus->plug(devices);
  MemoryBus::settle();
  ASSERT_EQ(events.size(), 20u);
  std::set<std::string> uris;
  for (const auto& event : events) uris.insert(event.URI);
  EXPECT_EQ(uris.size(), 20u);
  EXPECT_EQ(listed(), 20);
  for (const auto& device : devices) bus->unplug(device);
  MemoryBus::settle();
  EXPECT_EQ(events.size(), 40u);
  EXPECT_EQ(listed(), 0);
}

TEST_F(KMUSBMonitor, PermissionFailureNamesTheUdevRule) {
  auto device = printer(0x01900000);
  // An EACCES failure on open drops the device as NoPermission, and the drop description names the
  // udev rule.
  device->openStatus = EACCES;
  bus->plug({device});
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].reason, KMUSBDropReason::NoPermission);
  EXPECT_NE(KMUSBDropDescription(dropped[0]).find(kKMUSBUdevRuleName), std::string::npos);
}

TEST_F(KMUSBMonitor, EndingCallsNothingAndKeepsTheRecords) {
  auto device = printer(0x01A00000);
  bus->plug({device});
  ASSERT_EQ(start(), 0);
  // Ending twice is allowed. Afterwards an unplug calls nothing and the record stays listed.
  KMUsBMonitoringEnd();
  KMUsBMonitoringEnd();
  bus->unplug(device);
  MemoryBus::settle();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(listed(), 1);
  // A new run forgets them: their departures can no longer be learnt.
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(listed(), 0);
}

TEST_F(KMUSBMonitor, DevicesAreClosedOnceReadAndWhenMonitoringEnds) {
  auto reported = printer(0x01C00000);
  auto unreadable = printer(0x01D00000);
  // With no responder every request fails, so the device is dropped, but it is still closed after
  // being read.
  unreadable->setResponder(nullptr);  // every request stalls: dropped
  bus->plug({reported});
  ASSERT_EQ(start(), 0);
  EXPECT_FALSE(reported->isOpen());
  bus->plug({unreadable});
  MemoryBus::settle();
  EXPECT_FALSE(unreadable->requests().empty());
  EXPECT_FALSE(unreadable->isOpen());

  // A request through a kept record opens the device again; the end of the search closes it.
  const MyPrivateData& record = *KMUSBMonitorReportedDevices()->data;
  std::array<std::uint8_t, 8> data{};
  std::size_t transferred = 0;
  // A class request (0xA1) through the kept interface reopens the device.
  record.interfaceInterface->controlRequest({0xA1, 0, 0, 0}, data, transferred, std::chrono::milliseconds(100));
  EXPECT_TRUE(reported->isOpen());
  KMUsBMonitoringEnd();
  EXPECT_FALSE(reported->isOpen());
}

TEST_F(KMUSBMonitor, WithoutContextDevicesAreStillListed) {
  bus->plug({printer(0x01B00000)});
  // With a null context no callback runs, but the device is still recorded.
  ASSERT_EQ(start(nullptr), 0);
  EXPECT_EQ(listed(), 1);
}

TEST_F(KMUSBMonitor, HostThatCannotBeReached) {
  // The bus cannot be reached, so start fails with -1 before reporting anything.
  bus->portError = ENOENT;
  bus->plug({printer(0x01C00000)});
  EXPECT_EQ(start(), -1);
  EXPECT_TRUE(events.empty());
}

TEST_F(KMUSBMonitor, SigintEndsTheProcessWithStatusZero) {
  // The threadsafe style re-executes the test binary for the child; SIGINT during monitoring must
  // end it with exit code 0.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bus->plug({printer(0x01D00000)});
  EXPECT_EXIT(
      {
        start();
        raise(SIGINT);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace km
