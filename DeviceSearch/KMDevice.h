#pragma once

#include <optional>
#include <string>

#include "platform/NetService.h"
#include "platform/Value.h"

namespace km {

// The keys of a device record.
inline constexpr char kKMDeviceDisplayNameKey[] = "display name";
inline constexpr char kKMDeviceTypeKey[] = "bonjour service type";
inline constexpr char kKMDeviceMFGKey[] = "USB_MFG";
inline constexpr char kKMDeviceMDLKey[] = "USB_MDL";
inline constexpr char kKMDeviceLocationKey[] = "location";
inline constexpr char kKMDeviceIsUSBKey[] = "is USB";
inline constexpr char kKMDeviceIsNetworkKey[] = "is Network";
inline constexpr char kKMDeviceDeviceURIKey[] = "device URI";
inline constexpr char kKMDeviceAddressKey[] = "IP address list";
// What tells one physical device from another: the host name and TXT "UUID" of a network
// service; "" where not known (and in USB records, whose URI carries the serial number).
inline constexpr char kKMDeviceHostNameKey[] = "host name";
inline constexpr char kKMDeviceUUIDKey[] = "UUID";
inline constexpr char kKMDeviceSerialNumberKey[] = "serial number";
// True in the record of a service that this computer serves on loopback only (an IPP-over-USB
// device's); absent otherwise.
inline constexpr char kKMDeviceOnLoopbackKey[] = "on loopback";
// A USB device's bus and number on it ("001:005"); only in the records the USB source posts.
inline constexpr char kKMDeviceBusAddressKey[] = "USB bus address";
// Declared with the others; no record carries it.
inline constexpr char kKMDeviceModelNameKey[] = "model name";

// Makes device records: one dictionary per found device, the same twelve keys whether it was found
// through DNS-SD or USB. Strings are never absent ("" instead) and lists never either (empty).
class KMDevice {
 public:
  KMDevice() = delete;

  // From a network service (null: every string empty) and the service types that hold it.
  static Dictionary initWithService(const NetService* service, std::optional<Array> types);
  // From a USB device; when any of the three is missing every string of the record is "".
  static Dictionary initWithUsbMFG(const char* mfg, const char* mdl, const char* deviceURI);
};

}  // namespace km
