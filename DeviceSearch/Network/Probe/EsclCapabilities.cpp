/*
 * Turns an eSCL ScannerCapabilities document into an EsclCapabilities. XmlRead parses it under the
 * size limit, its failure is mapped onto EsclReadFailure, the root element is checked, and the
 * root's direct children give the make and model, the serial number and the UUID.
 * EsclReadFailureText gives each failure a text for people.
 */
#include "DeviceSearch/Network/Probe/EsclCapabilities.h"

#include "DeviceSearch/Network/Http/XmlDocument.h"

namespace km {
namespace {

// Maps each XML reader failure one to one onto its eSCL counterpart, so callers deal with one
// failure type.
EsclReadFailure esclFailure(XmlReadFailure failure) {
  switch (failure) {
    case XmlReadFailure::None:
      return EsclReadFailure::None;
    case XmlReadFailure::TooLarge:
      return EsclReadFailure::TooLarge;
    case XmlReadFailure::NotXml:
      return EsclReadFailure::NotXml;
    case XmlReadFailure::Entities:
      return EsclReadFailure::Entities;
    case XmlReadFailure::TooDeep:
      return EsclReadFailure::TooDeep;
    case XmlReadFailure::Unavailable:
      return EsclReadFailure::Unavailable;
  }
  // Reached only for a value outside the enumerators, which counts as not XML.
  return EsclReadFailure::NotXml;
}

}  // namespace

EsclCapabilities EsclReadCapabilities(std::string_view document) {
  EsclCapabilities result;
  // A document above kEsclCapabilitiesMaxSize comes back as TooLarge.
  const XmlReading reading = XmlRead(document, kEsclCapabilitiesMaxSize);
  result.failure = esclFailure(reading.failure);
  if (result.failure != EsclReadFailure::None) return result;
  const xmlNode* root = reading.root;
  if (!XmlIsElement(root, "ScannerCapabilities")) {
    result.failure = EsclReadFailure::NotCapabilities;
    return result;
  }
  // Whatever their namespace prefix: devices disagree on it.
  for (const xmlNode* child = root->children; child; child = child->next) {
    // Only direct children are read. When an element repeats, the last one's text wins; an absent
    // one stays "".
    if (XmlIsElement(child, "MakeAndModel")) result.makeAndModel = XmlText(child);
    if (XmlIsElement(child, "SerialNumber")) result.serialNumber = XmlText(child);
    if (XmlIsElement(child, "UUID")) result.uuid = XmlText(child);
  }
  return result;
}

const char* EsclReadFailureText(EsclReadFailure failure) {
  switch (failure) {
    case EsclReadFailure::None:
      return "";
    case EsclReadFailure::TooLarge:
      return "too large";
    case EsclReadFailure::NotXml:
      return "not XML";
    case EsclReadFailure::Entities:
      return "declares entities";
    case EsclReadFailure::TooDeep:
      return "nested too deeply";
    case EsclReadFailure::NotCapabilities:
      return "not a ScannerCapabilities document";
    case EsclReadFailure::Unavailable:
      // Uses the XML reader's own wording for this failure.
      return XmlReadFailureText(XmlReadFailure::Unavailable);
  }
  return "";
}

}  // namespace km
