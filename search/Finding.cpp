/*
 * Names source kinds for printing, tells which sources answer from the device's own address, and
 * names a finding's way type.
 */
#include "search/Finding.h"

namespace km::search {

const char* sourceName(SourceKind kind) {
  switch (kind) {
    case SourceKind::Network:
      return "network";
    case SourceKind::Snmp:
      return "snmp";
    case SourceKind::Wsd:
      return "wsd";
    case SourceKind::Address:
      return "address";
    case SourceKind::Usb:
      return "usb";
    case SourceKind::Queues:
      return "queues";
    case SourceKind::Scanners:
      return "scanners";
    case SourceKind::WideArea:
      return "wide-area";
    case SourceKind::Range:
      return "range";
  }
  // Reached only for a value outside the enumerators, which is printed as the network source.
  return "network";
}

bool answersAtAddress(SourceKind kind) {
  return kind == SourceKind::Snmp || kind == SourceKind::Address || kind == SourceKind::Wsd ||
         kind == SourceKind::Range;
}

std::string wayType(const Finding& finding) {
  // A service way is named by its DNS-SD type, such as "_ipp._tcp."; any other way is named by its
  // source, so a USB finding reads "usb".
  return finding.way == WayKind::Service ? finding.serviceType : sourceName(finding.source);
}

}  // namespace km::search
