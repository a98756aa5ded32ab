#pragma once

#include <string>
#include <vector>

namespace km::search {

// The searches that find devices.
enum class SourceKind { Network, Snmp, Wsd, Address, Usb, Queues, Scanners, WideArea, Range };
inline constexpr SourceKind kSourceKinds[] = {SourceKind::Network, SourceKind::Snmp,     SourceKind::Wsd,
                                              SourceKind::Address, SourceKind::Usb,      SourceKind::Queues,
                                              SourceKind::Scanners, SourceKind::WideArea, SourceKind::Range};
// "network", "snmp", "wsd", "address", "usb", "queues", "scanners", "wide-area", "range": the names
// the command-line tool prints.
const char* sourceName(SourceKind kind);

// How a finding reached its device: Queue is a print queue of the local scheduler, Scanner a
// device that SANE lists.
enum class WayKind { Service, Usb, Snmp, Wsd, Ipp, Ipps, Escl, Escls, Queue, Scanner };

// One way to one device, as a source found it. A later finding with the same URI updates it.
struct Finding {
  SourceKind source = SourceKind::Network;
  WayKind way = WayKind::Service;
  std::string serviceType;  // of a DNS-SD service: "_ipp._tcp."
  std::string uri;          // the way's own; never empty
  std::string name;         // what the device calls itself, for people
  std::string maker;
  std::string model;
  std::string deviceId;  // the IEEE 1284 device ID, where the way gave one
  // What tells one physical device from another; "" where not known.
  std::string host;          // the host name a DNS-SD service names
  std::string uuid;          // in any case, with or without "urn:uuid:"
  std::string serialNumber;  // as the device gave it; a USB device's is in its URI
  std::vector<std::string> addresses;  // numeric; the first is the one an answer came from
  std::string usbLocation;             // a USB device's usb::Device::busAddress ("001:005")
  bool onLoopback = false;  // a DNS-SD service this computer serves to itself: an IPP-over-USB device's

  bool operator==(const Finding&) const = default;
};

// Whether the source's answers come from the device's own address (and so from a sender that can be
// held to account): SNMP, WS-Discovery and a device asked at its address or in a range.
bool answersAtAddress(SourceKind kind);

// The way's type as the found list names it: a service's type, else its source's name.
std::string wayType(const Finding& finding);

}  // namespace km::search
