/*
 * Builds device records as Dictionary values. initWithService reads each field of a DNS-SD service
 * through the KMNetService accessors, and initWithUsbMFG takes a USB device's manufacturer, model
 * and URI. Both hand their values to makeRecord, which writes the same twelve keys in each record.
 * Missing values become "" or empty arrays, so a reader can look up any of the twelve keys without
 * testing for absence. The loopback key is the only one added on top, and only when true.
 */
#include "DeviceSearch/KMDevice.h"

#include <string>
#include <utility>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "platform/NetworkInterfaces.h"

namespace km {
namespace {

// Only network records fill these fields; a default Identity leaves all three "", which is what
// USB records get.
struct Identity {
  std::string hostName;
  std::string uuid;
  std::string serialNumber;
};

Dictionary makeRecord(std::string displayName, Array types, std::string mfg, std::string mdl, std::string location,
                      bool isUSB, std::string deviceURI, Array addresses, Identity identity = {}) {
  // The network flag is always the opposite of the USB flag, so each record is exactly one of the
  // two.
  return Dictionary{
      {kKMDeviceDisplayNameKey, Value(std::move(displayName))},
      {kKMDeviceTypeKey, Value(std::move(types))},
      {kKMDeviceMFGKey, Value(std::move(mfg))},
      {kKMDeviceMDLKey, Value(std::move(mdl))},
      {kKMDeviceLocationKey, Value(std::move(location))},
      {kKMDeviceIsUSBKey, Value(isUSB)},
      {kKMDeviceIsNetworkKey, Value(!isUSB)},
      {kKMDeviceDeviceURIKey, Value(std::move(deviceURI))},
      {kKMDeviceAddressKey, Value(std::move(addresses))},
      {kKMDeviceHostNameKey, Value(std::move(identity.hostName))},
      {kKMDeviceUUIDKey, Value(std::move(identity.uuid))},
      {kKMDeviceSerialNumberKey, Value(std::move(identity.serialNumber))},
  };
}

}  // namespace

Dictionary KMDevice::initWithService(const NetService* service, std::optional<Array> types) {
  std::string name;
  std::optional<std::string> vendor, model, location, deviceURI, uuid;
  std::optional<std::vector<std::string>> addressList;
  // With a null service every optional stays empty, and the value_or calls below turn each into
  // "".
  if (service) {
    uuid = KMNetServiceCopyUUIDFromService(service);
    name = *KMNetServiceGetServiceNameFromService(service);
    vendor = KMNetServiceCopyVendorNameFromService(service);
    model = KMNetServiceCopyModelNameFromService(service);
    location = KMNetServiceCopyLocationFromService(service);
    addressList = KMNetServiceCopyIPAddressListFromService(service);
    deviceURI = KMNetServiceCreateDeviceURIFromService(service);
  }
  Array addresses;
  if (addressList) addresses.assign(addressList->begin(), addressList->end());
  Dictionary record = makeRecord(std::move(name), std::move(types).value_or(Array{}), vendor.value_or(""),
                                 model.value_or(""), location.value_or(""), false, deviceURI.value_or(""),
                                 std::move(addresses), {service ? service->hostName() : "", uuid.value_or(""), ""});
  // The key is added only when true, so its absence means the service is not on loopback.
  if (KMNetServiceIsOnLoopback(service)) record.emplace(kKMDeviceOnLoopbackKey, Value(true));
  return record;
}

Dictionary KMDevice::initWithUsbMFG(const char* mfg, const char* mdl, const char* deviceURI) {
  if (!mfg || !mdl || !deviceURI) return makeRecord("", {}, "", "", "", true, "", {});
  // For mfg "Maker" and mdl "M1" the display name is "Maker M1"; the location is this computer's
  // name, or "" when it has none.
  std::string displayName = std::string(mfg) + " " + mdl;
  return makeRecord(std::move(displayName), {}, mfg, mdl, systemNetworkInterfaces().computerName().value_or(""), true,
                    deviceURI, {});
}

}  // namespace km
