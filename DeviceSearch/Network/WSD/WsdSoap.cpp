/*
 * Writes the WS-Discovery Probe and Resolve messages and the WS-Transfer Get as text, and reads
 * answers: discovery datagrams into WsdMessage and metadata documents into WsdMetadata. Both
 * readers parse with XmlRead under a size cap and then share envelopeOf, which requires a SOAP 1.2
 * Envelope with a Header and a Body before anything else is read. Elements are matched by local
 * name within nullptr-ended namespace lists, so the draft and the later OASIS namespaces read
 * alike. Messages sent always use the draft namespaces in kEnvelopeOpen.
 */
#include "DeviceSearch/Network/WSD/WsdSoap.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <tuple>

#include "DeviceSearch/Network/Http/XmlDocument.h"

namespace km {
namespace {

constexpr char kSoapNs[] = "http://www.w3.org/2003/05/soap-envelope";
constexpr char kMexNs[] = "http://schemas.xmlsoap.org/ws/2004/09/mex";
constexpr char kPrintNs[] = "http://schemas.microsoft.com/windows/2006/08/wdp/print";
constexpr char kScanNs[] = "http://schemas.microsoft.com/windows/2006/08/wdp/scan";
// Devices speak the 2005/04 drafts; the OASIS 1.1 versions are taken too.
constexpr const char* kAddressingNs[] = {"http://schemas.xmlsoap.org/ws/2004/08/addressing",
                                         "http://www.w3.org/2005/08/addressing", nullptr};
constexpr const char* kDiscoveryNs[] = {"http://schemas.xmlsoap.org/ws/2005/04/discovery",
                                        "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01", nullptr};
constexpr const char* kDevicesNs[] = {"http://schemas.xmlsoap.org/ws/2006/02/devprof",
                                      "http://docs.oasis-open.org/ws-dd/ns/dpws/2009/01", nullptr};
constexpr const char* kSoapNsList[] = {kSoapNs, nullptr};
constexpr const char* kMexNsList[] = {kMexNs, nullptr};

// The namespaces of the messages sent: 2005/04, as devices expect.
constexpr char kEnvelopeOpen[] =
    R"(<?xml version="1.0" encoding="utf-8"?>)"
    R"(<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope")"
    R"( xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing")"
    R"( xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery")"
    R"( xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof")"
    R"( xmlns:wprt="http://schemas.microsoft.com/windows/2006/08/wdp/print")"
    R"( xmlns:wscn="http://schemas.microsoft.com/windows/2006/08/wdp/scan">)";
// The To of the multicast Probe and Resolve; a Get is addressed to the endpoint itself.
constexpr char kDiscoveryTo[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";

// Builds everything up to the open Body; callers append the body and close Body and Envelope. The
// anonymous ReplyTo asks for the reply to come back to the sender. to is written as given;
// WsdGetMessage escapes it first.
std::string header(const std::string& to, const std::string& action, const std::string& messageId) {
  return std::string(kEnvelopeOpen) + "<soap:Header><wsa:To>" + to + "</wsa:To><wsa:Action>" + action +
         "</wsa:Action><wsa:MessageID>" + messageId +
         "</wsa:MessageID><wsa:ReplyTo><wsa:Address>"
         "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:Address></wsa:ReplyTo>"
         "</soap:Header><soap:Body>";
}

// Endpoint addresses come from the network: only what a URI may hold is written back.
std::string escaped(const std::string& text) {
  // E.g. "urn:uuid:a&b" becomes "urn:uuid:a&amp;b"; every other character, quotes included, is
  // copied as is.
  std::string out;
  for (const char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A list of QNames, each prefix resolved in the scope of node.
std::vector<WsdType> typesOf(const xmlNode* node) {
  std::vector<WsdType> types;
  // Words are split on whitespace; "wprt:PrintDeviceType" gives prefix "wprt" and name
  // "PrintDeviceType", and a word without a colon is looked up with the empty prefix.
  std::istringstream words(XmlText(node));
  std::string word;
  while (words >> word) {
    WsdType type;
    const auto colon = word.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : word.substr(0, colon);
    type.name = colon == std::string::npos ? word : word.substr(colon + 1);
    // The prefix is resolved at this node, so declarations on the element or on its ancestors both
    // apply.
    type.ns = XmlNamespace(node, prefix);
    types.push_back(std::move(type));
  }
  return types;
}

// XAddrs is a whitespace-separated list; runs of spaces or newlines give no empty entries.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

// Any part missing from the match leaves its field empty rather than failing the message.
WsdMatch matchOf(const xmlNode* node) {
  WsdMatch match;
  if (const xmlNode* reference = XmlChild(node, "EndpointReference", kAddressingNs)) {
    if (const xmlNode* address = XmlChild(reference, "Address", kAddressingNs)) match.address = XmlText(address);
  }
  if (const xmlNode* types = XmlChild(node, "Types", kDiscoveryNs)) match.types = typesOf(types);
  if (const xmlNode* xaddrs = XmlChild(node, "XAddrs", kDiscoveryNs)) match.xaddrs = words(XmlText(xaddrs));
  return match;
}

// header and body point into the tree held by the XmlReading they came from, and are used only
// while it lives.
struct Envelope {
  WsdReadFailure failure = WsdReadFailure::None;
  XmlReadFailure xml = XmlReadFailure::None;
  const xmlNode* header = nullptr;
  const xmlNode* body = nullptr;
};

Envelope envelopeOf(const XmlReading& reading) {
  Envelope envelope;
  envelope.xml = reading.failure;
  // The XML failure is kept alongside, so WsdReadFailureText can name it.
  if (reading.failure != XmlReadFailure::None) {
    envelope.failure = WsdReadFailure::Xml;
    return envelope;
  }
  const xmlNode* root = reading.root;
  envelope.header = XmlChild(root, "Header", kSoapNsList);
  envelope.body = XmlChild(root, "Body", kSoapNsList);
  // The root must be the SOAP 1.2 Envelope by namespace, not only by name, and both Header and
  // Body must exist.
  if (!XmlIsElement(root, "Envelope", kSoapNs) || !envelope.header || !envelope.body) {
    envelope.failure = WsdReadFailure::NotSoap;
  }
  return envelope;
}

}  // namespace

bool WsdIsPrinterType(const WsdType& type) {
  // Both the device type and the hosted print service type count as a printer.
  return type.ns == kPrintNs && (type.name == "PrintDeviceType" || type.name == "PrinterServiceType");
}

bool WsdIsScannerType(const WsdType& type) {
  return type.ns == kScanNs && (type.name == "ScanDeviceType" || type.name == "ScannerServiceType");
}

WsdMessage WsdReadMessage(std::string_view datagram) {
  WsdMessage message;
  // kWsdMaxDatagram caps what XmlRead takes from one datagram.
  const XmlReading reading = XmlRead(datagram, kWsdMaxDatagram);
  const Envelope envelope = envelopeOf(reading);
  message.failure = envelope.failure;
  message.xml = envelope.xml;
  if (message.failure != WsdReadFailure::None) return message;
  // Both lists are looked for; their matches accumulate, and kind ends as the last list found.
  for (const auto& [list, item, kind] :
       {std::tuple{"ProbeMatches", "ProbeMatch", WsdMessageKind::ProbeMatches},
        std::tuple{"ResolveMatches", "ResolveMatch", WsdMessageKind::ResolveMatches}}) {
    const xmlNode* matches = XmlChild(envelope.body, list, kDiscoveryNs);
    if (!matches) continue;
    message.kind = kind;
    // Only direct children in a discovery namespace are taken; text and other elements between
    // them are skipped.
    for (const xmlNode* child = matches->children; child; child = child->next) {
      if (XmlIsElementIn(child, item, kDiscoveryNs)) message.matches.push_back(matchOf(child));
    }
  }
  if (const xmlNode* relatesTo = XmlChild(envelope.header, "RelatesTo", kAddressingNs)) {
    message.relatesTo = XmlText(relatesTo);
  }
  // A match without RelatesTo cannot be tied to a message this side sent, so it fails; other
  // messages may omit it.
  if (message.kind != WsdMessageKind::Other && message.relatesTo.empty()) message.failure = WsdReadFailure::NoRelatesTo;
  return message;
}

WsdMetadata WsdReadMetadata(std::string_view document) {
  WsdMetadata metadata;
  const XmlReading reading = XmlRead(document, kWsdMaxMetadata);
  const Envelope envelope = envelopeOf(reading);
  metadata.failure = envelope.failure;
  metadata.xml = envelope.xml;
  if (metadata.failure != WsdReadFailure::None) return metadata;
  // Without a Metadata element the fields stay empty and the failure stays None.
  const xmlNode* sections = XmlChild(envelope.body, "Metadata", kMexNsList);
  for (const xmlNode* section = sections ? sections->children : nullptr; section; section = section->next) {
    if (!XmlIsElement(section, "MetadataSection", kMexNs)) continue;
    const auto text = [](const xmlNode* parent, const char* name) {
      const xmlNode* child = XmlChild(parent, name, kDevicesNs);
      return child ? XmlText(child) : std::string();
    };
    // Later sections overwrite the model and device fields of earlier ones.
    if (const xmlNode* model = XmlChild(section, "ThisModel", kDevicesNs)) {
      metadata.manufacturer = text(model, "Manufacturer");
      metadata.modelName = text(model, "ModelName");
    }
    if (const xmlNode* device = XmlChild(section, "ThisDevice", kDevicesNs)) {
      metadata.friendlyName = text(device, "FriendlyName");
      metadata.serialNumber = text(device, "SerialNumber");
    }
    const xmlNode* relationship = XmlChild(section, "Relationship", kDevicesNs);
    // Service types from every Hosted entry of every section accumulate.
    for (const xmlNode* hosted = relationship ? relationship->children : nullptr; hosted; hosted = hosted->next) {
      if (!XmlIsElementIn(hosted, "Hosted", kDevicesNs)) continue;
      if (const xmlNode* types = XmlChild(hosted, "Types", kDevicesNs)) {
        for (auto& type : typesOf(types)) metadata.serviceTypes.push_back(std::move(type));
      }
    }
  }
  return metadata;
}

std::string WsdReadFailureText(WsdReadFailure failure, XmlReadFailure xml) {
  switch (failure) {
    case WsdReadFailure::None:
      return "";
    case WsdReadFailure::Xml:
      return XmlReadFailureText(xml);
    case WsdReadFailure::NotSoap:
      return "not a SOAP envelope";
    case WsdReadFailure::NoRelatesTo:
      return "no RelatesTo";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

std::string WsdProbeMessage(const std::string& messageId, const std::string& type) {
  // An empty type sends a Probe without Types, which any device may match; type is written as
  // given.
  return header(kDiscoveryTo, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe", messageId) + "<wsd:Probe>" +
         (type.empty() ? std::string() : "<wsd:Types>" + type + "</wsd:Types>") + "</wsd:Probe></soap:Body></soap:Envelope>";
}

std::string WsdResolveMessage(const std::string& messageId, const std::string& endpoint) {
  return header(kDiscoveryTo, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve", messageId) +
         "<wsd:Resolve><wsa:EndpointReference><wsa:Address>" + escaped(endpoint) +
         "</wsa:Address></wsa:EndpointReference></wsd:Resolve></soap:Body></soap:Envelope>";
}

std::string WsdGetMessage(const std::string& messageId, const std::string& endpoint) {
  // The Get is addressed to the endpoint, which came from the network and is escaped.
  return header(escaped(endpoint), "http://schemas.xmlsoap.org/ws/2004/09/transfer/Get", messageId) +
         "</soap:Body></soap:Envelope>";
}

std::string WsdNewMessageId() {
  std::array<std::uint8_t, 16> bytes{};
  // getrandom(2) of 16 octets does not block once the pool is ready, and is never short then.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes.fill(0);
  // E.g. a random byte 0xff becomes 0x4f here, and 0xff at index 8 becomes 0xbf.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4 (RFC 4122 4.4)
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // the RFC's variant
  // "urn:uuid:" is 9 characters and the UUID 36, so 45 plus the terminator fit easily.
  char text[64];
  std::snprintf(text, sizeof text,
                "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
                bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace km
