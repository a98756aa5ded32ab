/*
 * Checks how KMDevice builds its record dictionary from a network service and from USB values.
 * Each result is compared against a complete twelve-key record built by the local helper.
 */
#include "DeviceSearch/KMDevice.h"

#include <gtest/gtest.h>

#include <string>

#include "Network/KMCoreNetwork/mDNS/IsolatedBus.h"
#include "Network/KMCoreNetwork/mDNS/TxtRecord.h"
#include "platform/NetworkInterfaces.h"

namespace km {
namespace {

// Builds an expected record in which the network flag is always the opposite of usb, and the
// addresses, host name and serial number are empty.
Dictionary record(std::string name, std::string mfg, std::string mdl, std::string location, bool usb,
                  std::string uri, Array types = {}, std::string uuid = "") {
  return Dictionary{{kKMDeviceDisplayNameKey, Value(std::move(name))},
                    {kKMDeviceTypeKey, Value(std::move(types))},
                    {kKMDeviceMFGKey, Value(std::move(mfg))},
                    {kKMDeviceMDLKey, Value(std::move(mdl))},
                    {kKMDeviceLocationKey, Value(std::move(location))},
                    {kKMDeviceIsUSBKey, Value(usb)},
                    {kKMDeviceIsNetworkKey, Value(!usb)},
                    {kKMDeviceDeviceURIKey, Value(std::move(uri))},
                    {kKMDeviceAddressKey, Value(Array{})},
                    {kKMDeviceHostNameKey, Value("")},
                    {kKMDeviceUUIDKey, Value(std::move(uuid))},
                    {kKMDeviceSerialNumberKey, Value("")}};
}

TEST(KMDeviceTest, NetworkRecordReadsTheTxtRecordByServiceType) {
  struct Case {
    std::string type;
    std::optional<Bytes> txt;
    Dictionary expected;
  };
  const Array ipp{Value("_ipp._tcp.")};
  // For _ipp._tcp. the usb_ keys give maker and model, and note gives the location. For
  // _scanner._tcp., mdl wins over usb_MDL and there is no maker. For _ipps._tcp., an upper-case
  // USB_MDL still gives the model, along with uuid. _http._tcp. takes only note. With no TXT at
  // all, every field stays empty. The type list is always the one passed in, whatever the
  // service's own type.
  const Case cases[] = {
      {"_ipp._tcp.", test::txtRecord({"usb_MDL=Model X", "usb_MFG=Maker", "note=Lab"}),
       record("Desk 1", "Maker", "Model X", "Lab", false, "dnssd://Desk%201._ipp._tcp.local.", ipp)},
      {"_ipp._tcp.", std::nullopt, record("Desk 1", "", "", "", false, "dnssd://Desk%201._ipp._tcp.local.", ipp)},
      {"_scanner._tcp.", test::txtRecord({"mdl=Scan 1", "usb_MDL=Wrong"}),
       record("Desk 1", "", "Scan 1", "", false, "dnssd://Desk%201._scanner._tcp.local.", ipp)},
      {"_ipps._tcp.", test::txtRecord({"USB_MDL=Model X", "uuid=4509a320-00a0-008f-00b6-002507510eca"}),
       record("Desk 1", "", "Model X", "", false, "dnssd://Desk%201._ipps._tcp.local.", ipp,
              "4509a320-00a0-008f-00b6-002507510eca")},
      {"_http._tcp.", test::txtRecord({"usb_MDL=Model X", "note=Hall"}),
       record("Desk 1", "", "", "Hall", false, "dnssd://Desk%201._http._tcp.local.", ipp)},
  };
  for (const auto& c : cases) {
    const NetServiceRef service = NetService::create("local.", c.type, "Desk 1");
    service->setTxtData(c.txt);
    EXPECT_EQ(KMDevice::initWithService(service.get(), ipp), c.expected) << c.type;
  }
  // A null service with no type list yields the empty network record.
  EXPECT_EQ(KMDevice::initWithService(nullptr, std::nullopt), record("", "", "", "", false, ""));
}

TEST(KMDeviceTest, UsbRecordNeedsAllThreeValues) {
  // The location of a USB record is this computer's name, or empty when it has none.
  const std::string computer = systemNetworkInterfaces().computerName().value_or("");
  EXPECT_EQ(KMDevice::initWithUsbMFG("Maker", "Model X", "usb://Maker/Model%20X?serial=1"),
            record("Maker Model X", "Maker", "Model X", computer, true, "usb://Maker/Model%20X?serial=1"));
  // An empty maker still gives a record, and its display name starts with a space. A null value in
  // any of the three arguments gives an empty record with only the USB flag set.
  EXPECT_EQ(KMDevice::initWithUsbMFG("", "Model X", "usb://x"), record(" Model X", "", "Model X", computer, true, "usb://x"));
  EXPECT_EQ(KMDevice::initWithUsbMFG("Maker", "Model X", nullptr), record("", "", "", "", true, ""));
  EXPECT_EQ(KMDevice::initWithUsbMFG(nullptr, nullptr, nullptr), record("", "", "", "", true, ""));
}

}  // namespace
}  // namespace km
