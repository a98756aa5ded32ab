#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/Http/XmlReadFailure.h"

namespace km {

// A datagram is at most this long (SOAP-over-UDP); longer ones are refused unread.
inline constexpr std::size_t kWsdMaxDatagram = 32 * 1024;
// Metadata documents are a few KiB; larger ones are refused unread.
inline constexpr std::size_t kWsdMaxMetadata = 256 * 1024;

// A type as a namespace and a local name, its prefix resolved where it was written.
struct WsdType {
  std::string ns;
  std::string name;
  bool operator==(const WsdType&) const = default;
};

// The device types a discovery asks for and the service types that tell what a device does.
bool WsdIsPrinterType(const WsdType& type);
bool WsdIsScannerType(const WsdType& type);

// One endpoint of a ProbeMatch or ResolveMatch.
struct WsdMatch {
  std::string address;              // the endpoint reference: "urn:uuid:..." as sent
  std::vector<WsdType> types;
  std::vector<std::string> xaddrs;  // transport addresses, in the order sent
};

enum class WsdMessageKind { ProbeMatches, ResolveMatches, Other };

enum class WsdReadFailure {
  None,
  Xml,          // refused by the XML reader (see xml)
  NotSoap,      // well-formed, but not a SOAP 1.2 envelope with a header and a body
  NoRelatesTo,  // a reply without RelatesTo
};

// A discovery message as received.
struct WsdMessage {
  WsdReadFailure failure = WsdReadFailure::None;
  XmlReadFailure xml = XmlReadFailure::None;
  WsdMessageKind kind = WsdMessageKind::Other;
  std::string relatesTo;
  std::vector<WsdMatch> matches;
};

// Reads a datagram without touching the network (see XmlRead); WS-Discovery of 2005/04 or 1.1.
WsdMessage WsdReadMessage(std::string_view datagram);

// What a device's metadata (the answer to a WS-Transfer Get) says.
struct WsdMetadata {
  WsdReadFailure failure = WsdReadFailure::None;
  XmlReadFailure xml = XmlReadFailure::None;
  std::string manufacturer;  // ThisModel
  std::string modelName;
  std::string friendlyName;  // ThisDevice
  std::string serialNumber;
  std::vector<WsdType> serviceTypes;  // of the hosted services
};

WsdMetadata WsdReadMetadata(std::string_view document);

// For people: "", the XML reader's reason, "not a SOAP envelope", "no RelatesTo".
std::string WsdReadFailureText(WsdReadFailure failure, XmlReadFailure xml);

// The messages sent: a Probe for one type (prefix:name in the namespaces the message declares, or
// empty for any), a Resolve of an endpoint, a Get of an endpoint's metadata. messageId: "urn:uuid:...".
std::string WsdProbeMessage(const std::string& messageId, const std::string& type);
std::string WsdResolveMessage(const std::string& messageId, const std::string& endpoint);
std::string WsdGetMessage(const std::string& messageId, const std::string& endpoint);

// The types probed: any device, printers, scanners.
inline constexpr const char* kWsdProbeTypes[] = {"wsdp:Device", "wprt:PrintDeviceType", "wscn:ScanDeviceType"};

// A random (version 4) UUID as a URN.
std::string WsdNewMessageId();

}  // namespace km
