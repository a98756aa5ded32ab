#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace km {

// Larger capabilities documents are refused unread: real ones are a few KiB.
inline constexpr std::size_t kEsclCapabilitiesMaxSize = 256 * 1024;

enum class EsclReadFailure {
  None,
  TooLarge,         // more than kEsclCapabilitiesMaxSize octets
  NotXml,           // not a well-formed XML document
  Entities,         // a document type declaration that declares an entity
  TooDeep,          // elements nested deeper than kXmlMaxDepth
  NotCapabilities,  // well-formed, but its root is not ScannerCapabilities
  Unavailable,      // libxml2 cannot be loaded
};

// What a scanner's eSCL ScannerCapabilities document says about the device.
struct EsclCapabilities {
  EsclReadFailure failure = EsclReadFailure::None;
  // The root's children of these local names (pwg:MakeAndModel, pwg:SerialNumber, scan:UUID),
  // whatever their namespace prefix; "" where absent.
  std::string makeAndModel;
  std::string serialNumber;
  std::string uuid;
};

// Reads the document without touching the network, loading no external DTD and expanding no
// entity.
EsclCapabilities EsclReadCapabilities(std::string_view document);

// For people: "too large", "not XML", "declares entities", "nested too deeply", "not a
// ScannerCapabilities document".
const char* EsclReadFailureText(EsclReadFailure failure);

}  // namespace km
