/*
 * Checks the WS-Discovery SOAP reader and writers on handmade envelopes. WsdReadMessage sorts a
 * datagram into a kind with its matches, and reports how far reading got: through the XML, the
 * SOAP envelope, then RelatesTo. WsdReadMetadata pulls the model, the device and the hosted
 * services from a metadata document. The writers are checked by reading their output back with
 * WsdReadMessage. envelope() declares the namespaces of either protocol version, so each case
 * changes only the header, the body or the prolog.
 */
#include "DeviceSearch/Network/WSD/WsdSoap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace km {
namespace {

constexpr char kPrintNs[] = "http://schemas.microsoft.com/windows/2006/08/wdp/print";
constexpr char kDevicesNs[] = "http://schemas.xmlsoap.org/ws/2006/02/devprof";

// A SOAP envelope of the 2005/04 drafts, or of 1.1 with eleven.
std::string envelope(const std::string& header, const std::string& body, bool eleven = false, const std::string& prolog = "") {
  // The addressing and discovery namespaces switch together between the 2005/04 drafts and version
  // 1.1; the SOAP namespace is 1.2 in both.
  const std::string wsa = eleven ? "http://www.w3.org/2005/08/addressing" : "http://schemas.xmlsoap.org/ws/2004/08/addressing";
  const std::string wsd = eleven ? "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01"
                                 : "http://schemas.xmlsoap.org/ws/2005/04/discovery";
  // prolog comes before the root element, the only place a DOCTYPE may stand.
  return prolog + R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:a=")" + wsa +
         R"(" xmlns:d=")" + wsd + R"(" xmlns:p=")" + kPrintNs + R"(" xmlns:dp=")" + kDevicesNs +
         R"(" xmlns:x="http://schemas.xmlsoap.org/ws/2004/09/mex"><s:Header>)" + header + "</s:Header><s:Body>" + body +
         "</s:Body></s:Envelope>";
}

const std::string kRelates = "<a:RelatesTo>urn:uuid:1</a:RelatesTo>";
// One ProbeMatch whose types use two prefixes and whose XAddrs hold two space-separated addresses.
const std::string kMatch =
    "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:AB</a:Address></a:EndpointReference>"
    "<d:Types>dp:Device p:PrintDeviceType</d:Types><d:XAddrs>http://192.0.2.5:80/wsd http://[fe80::5]:80/wsd</d:XAddrs>"
    "</d:ProbeMatch></d:ProbeMatches>";

// A depth of 3 gives <n><n><n></n></n></n>.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<n>";
    close += "</n>";
  }
  return open + close;
}

TEST(WsdSoap, ReadsMatchesOfEitherVersionAndRefusesWhatIsNotOne) {
  using F = WsdReadFailure;
  using K = WsdMessageKind;
  // Matches in an unknown namespace read as Other with no matches. An envelope in the SOAP 1.1
  // namespace, or one without a Header, is NotSoap. XML problems come back as Xml, with the reason
  // in xml.
  const struct {
    const char* what;
    std::string datagram;
    F failure;
    XmlReadFailure xml;
    K kind;
    std::size_t matches;
  } cases[] = {
      {"a ProbeMatch of 2005/04", envelope(kRelates, kMatch), F::None, XmlReadFailure::None, K::ProbeMatches, 1},
      {"a ProbeMatch of 1.1", envelope(kRelates, kMatch, true), F::None, XmlReadFailure::None, K::ProbeMatches, 1},
      {"a ResolveMatch",
       envelope(kRelates, "<d:ResolveMatches><d:ResolveMatch><a:EndpointReference><a:Address>urn:uuid:AB</a:Address>"
                          "</a:EndpointReference></d:ResolveMatch></d:ResolveMatches>"),
       F::None, XmlReadFailure::None, K::ResolveMatches, 1},
      {"two matches", envelope(kRelates, "<d:ProbeMatches><d:ProbeMatch/><d:ProbeMatch/></d:ProbeMatches>"), F::None,
       XmlReadFailure::None, K::ProbeMatches, 2},
      {"a Hello", envelope("", "<d:Hello/>"), F::None, XmlReadFailure::None, K::Other, 0},
      {"a match without RelatesTo", envelope("", kMatch), F::NoRelatesTo, XmlReadFailure::None, K::ProbeMatches, 1},
      {"matches of an unknown namespace",
       R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:d="urn:other"><s:Header/><s:Body>)"
       "<d:ProbeMatches><d:ProbeMatch/></d:ProbeMatches></s:Body></s:Envelope>",
       F::None, XmlReadFailure::None, K::Other, 0},
      {"SOAP 1.1", R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Header/><s:Body/></s:Envelope>)",
       F::NotSoap, XmlReadFailure::None, K::Other, 0},
      {"no header", R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body/></s:Envelope>)", F::NotSoap,
       XmlReadFailure::None, K::Other, 0},
      {"not XML", "M-SEARCH * HTTP/1.1", F::Xml, XmlReadFailure::NotXml, K::Other, 0},
      {"unclosed", envelope(kRelates, kMatch).substr(0, 200), F::Xml, XmlReadFailure::NotXml, K::Other, 0},
      {"an entity", envelope(kRelates, "<d:ProbeMatches>&e;</d:ProbeMatches>", false, R"(<!DOCTYPE x [<!ENTITY e "x">]>)"),
       F::Xml, XmlReadFailure::Entities, K::Other, 0},
      {"deep nesting", envelope(kRelates, nested(100)), F::Xml, XmlReadFailure::TooDeep, K::Other, 0},
      {"one octet over the cap", envelope(kRelates, kMatch + std::string(kWsdMaxDatagram, ' ')), F::Xml,
       XmlReadFailure::TooLarge, K::Other, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WsdMessage message = WsdReadMessage(c.datagram);
    EXPECT_EQ(message.failure, c.failure);
    EXPECT_EQ(message.xml, c.xml);
    // Kind and matches are checked only where reading got past the envelope; a missing RelatesTo
    // still reports the kind and its match.
    if (c.failure != F::None && c.failure != F::NoRelatesTo) continue;
    EXPECT_EQ(message.kind, c.kind);
    EXPECT_EQ(message.matches.size(), c.matches);
  }
}

TEST(WsdSoap, ReadsAMatchWithItsTypesResolvedWhereTheyWereWritten) {
  const WsdMessage message = WsdReadMessage(envelope(kRelates, kMatch));
  ASSERT_EQ(message.matches.size(), 1u);
  const WsdMatch& match = message.matches.front();
  EXPECT_EQ(message.relatesTo, "urn:uuid:1");
  EXPECT_EQ(match.address, "urn:uuid:AB");
  // Each prefix is resolved through the namespace bound where it was written: dp gives the devices
  // profile namespace and p the print one.
  EXPECT_EQ(match.types, (std::vector<WsdType>{{kDevicesNs, "Device"}, {kPrintNs, "PrintDeviceType"}}));
  EXPECT_EQ(match.xaddrs, (std::vector<std::string>{"http://192.0.2.5:80/wsd", "http://[fe80::5]:80/wsd"}));
  EXPECT_TRUE(WsdIsPrinterType(match.types[1]));
  // The local name matches but the namespace is foreign, so this is no printer type.
  EXPECT_FALSE(WsdIsPrinterType({"urn:other", "PrintDeviceType"})) << "the namespace decides, not the prefix";
}

TEST(WsdSoap, ReadsTheModelTheDeviceAndTheHostedServices) {
  const std::string metadata =
      "<x:Metadata>"
      "<x:MetadataSection Dialect='http://schemas.xmlsoap.org/ws/2006/02/devprof/ThisModel'><dp:ThisModel>"
      "<dp:Manufacturer> Kelmot </dp:Manufacturer><dp:ModelName>KM-MFP 5500</dp:ModelName></dp:ThisModel></x:MetadataSection>"
      "<x:MetadataSection><dp:ThisDevice><dp:FriendlyName>Office</dp:FriendlyName>"
      "<dp:SerialNumber>X 1</dp:SerialNumber></dp:ThisDevice></x:MetadataSection>"
      "<x:MetadataSection><dp:Relationship><dp:Host><dp:Types>dp:Device</dp:Types></dp:Host>"
      "<dp:Hosted><dp:Types>p:PrinterServiceType</dp:Types></dp:Hosted>"
      "<dp:Hosted xmlns:q='http://schemas.microsoft.com/windows/2006/08/wdp/scan'><dp:Types>q:ScannerServiceType</dp:Types></dp:Hosted>"
      "</dp:Relationship></x:MetadataSection></x:Metadata>";
  const WsdMetadata read = WsdReadMetadata(envelope("", metadata));
  EXPECT_EQ(read.failure, WsdReadFailure::None);
  // Surrounding spaces are trimmed, so " Kelmot " reads as "Kelmot", while the inner space of "X
  // 1" stays.
  EXPECT_EQ(read.manufacturer, "Kelmot");
  EXPECT_EQ(read.modelName, "KM-MFP 5500");
  EXPECT_EQ(read.friendlyName, "Office");
  EXPECT_EQ(read.serialNumber, "X 1");
  // Only Hosted types count, and q resolves through the prefix that the Hosted element itself
  // declares.
  ASSERT_EQ(read.serviceTypes.size(), 2u) << "the host's own types are not a hosted service's";
  EXPECT_TRUE(WsdIsPrinterType(read.serviceTypes[0]));
  EXPECT_TRUE(WsdIsScannerType(read.serviceTypes[1]));

  // Entity declarations are refused whatever their size, and no field is read from the document.
  const WsdMetadata bomb = WsdReadMetadata(envelope("", "<x:Metadata>&a;</x:Metadata>", false,
                                                    R"(<!DOCTYPE s [<!ENTITY a "&b;&b;"><!ENTITY b "bb">]>)"));
  EXPECT_EQ(bomb.xml, XmlReadFailure::Entities);
  EXPECT_TRUE(bomb.manufacturer.empty());
  // A document one octet over kWsdMaxMetadata is refused as TooLarge even though it is only
  // spaces.
  EXPECT_EQ(WsdReadMetadata(std::string(kWsdMaxMetadata + 1, ' ')).xml, XmlReadFailure::TooLarge);
}

TEST(WsdSoap, WritesProbesThatReadBackWithFreshVersionFourIds) {
  std::set<std::string> ids;
  // 100 fresh ids, all distinct.
  for (int i = 0; i < 100; ++i) ids.insert(WsdNewMessageId());
  EXPECT_EQ(ids.size(), 100u);
  for (const auto& id : ids) {
    // 45 = 9 for "urn:uuid:" plus 36 for the UUID text. Index 23 is UUID position 14, the version
    // digit; index 28 is position 19, whose digit must be 8, 9, a or b for the RFC 4122 variant.
    ASSERT_EQ(id.size(), 45u) << id;
    EXPECT_EQ(id.substr(0, 9), "urn:uuid:");
    EXPECT_EQ(id[23], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[28]), std::string::npos) << id;
  }
  for (const char* type : kWsdProbeTypes) {
    // A Probe written for each probe type reads back without failure and as Other, since it is no
    // match.
    const WsdMessage probe = WsdReadMessage(WsdProbeMessage(*ids.begin(), type));
    EXPECT_EQ(probe.failure, WsdReadFailure::None) << type;
    EXPECT_EQ(probe.kind, WsdMessageKind::Other);
  }
  // An endpoint address from the network cannot break out of its element.
  const WsdMessage resolve = WsdReadMessage(WsdResolveMessage(*ids.begin(), "urn:x</a:Address><evil/>&"));
  // None means the address was escaped and the XML stayed well formed.
  EXPECT_EQ(resolve.failure, WsdReadFailure::None);
}

}  // namespace
}  // namespace km
