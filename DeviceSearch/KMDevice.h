#pragma once

#include <optional>
#include <string>

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"
#include "DeviceSearch/Network/WSD/WsdDiscovery.h"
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
// service, the serial number an SNMP agent gave in its device ID; "" where not known (and in USB
// records, whose URI carries the serial number).
inline constexpr char kKMDeviceHostNameKey[] = "host name";
inline constexpr char kKMDeviceUUIDKey[] = "UUID";
inline constexpr char kKMDeviceSerialNumberKey[] = "serial number";
// The scheme of the device URI of a printer found over SNMP.
inline constexpr char kKMDeviceSnmpURIScheme[] = "snmp://";
// The service type of the records of a device that answered at an address asked for.
inline constexpr char kKMDeviceProbedType[] = "address";
// The service type of the records of a device found over WS-Discovery.
inline constexpr char kKMDeviceWsdType[] = "wsd";
// Declared with the others; no record carries it.
inline constexpr char kKMDeviceModelNameKey[] = "model name";

// Makes device records: one dictionary per found device, the same twelve keys whether it was found
// through DNS-SD, SNMP or USB. Strings are never absent ("" instead) and lists never either (empty).
// Which search found a device record, as its fields tell.
enum class KMDeviceSource { Network, Snmp, Usb, Address, Wsd };

class KMDevice {
 public:
  KMDevice() = delete;

  // From a network service (null: every string empty) and the service types that hold it.
  static Dictionary initWithService(const NetService* service, std::optional<Array> types);
  // From a printer that answered SNMP at address: kKMDeviceSnmpURIScheme + address is its URI, the address its only
  // one; maker, model and serial number as its answer gave them.
  static Dictionary initWithSnmpAddress(const std::string& address, const std::string& mfg, const std::string& mdl,
                                        const std::string& serialNumber);
  // From one way by which a probed device answered: its URI is the way's, its model the one the
  // whole device is judged by (each way's record names it alike), the rest the whole probe's (maker,
  // serial number and UUID as the ways agreed, the addresses the host resolved to); the service
  // type is kKMDeviceProbedType.
  static Dictionary initWithProbedWay(const KMProbeResult& result, const KMProbeAnswer& way, const std::string& model);
  // From a WS-Discovery endpoint: its URI is the transport address its metadata was asked at (else
  // its endpoint address), its address the match's sender, its UUID the endpoint's, maker, model,
  // name and serial number its metadata's; the service type is kKMDeviceWsdType.
  static Dictionary initWithWsdDevice(const WsdDevice& device);
  // From a USB device; when any of the three is missing every string of the record is "".
  static Dictionary initWithUsbMFG(const char* mfg, const char* mdl, const char* deviceURI);

  // A USB record by its flag, an address or WS-Discovery record by its only service type, an SNMP
  // record by its URI's scheme; any other is a network service's.
  static KMDeviceSource sourceOf(const Dictionary& device);
};

}  // namespace km
