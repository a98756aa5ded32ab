/*
 * Tests EsclReadCapabilities, which takes make and model, serial number and UUID only from direct
 * children of a ScannerCapabilities root, whatever the namespace prefixes. Otherwise it reports
 * why the document was refused: not XML, another root, declared entities, or too large. Documents
 * are built by wrapping child elements in a fixed declaration and root. A table drives the cases,
 * and a separate test pads a document to exactly the size cap.
 */
#include "DeviceSearch/Network/Probe/EsclCapabilities.h"

#include <gtest/gtest.h>

#include <string>

namespace km {
namespace {

constexpr char kDeclaration[] = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// The scan and pwg namespaces are declared on the root, so the children below can use either
// prefix.
constexpr char kRoot[] =
    R"(<scan:ScannerCapabilities xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" )"
    R"(xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">)";

// prolog: what comes before the root element.
std::string capabilities(const std::string& children, const std::string& prolog = kDeclaration) {
  // The prolog goes before the root, which lets a case put a DOCTYPE there in place of the XML
  // declaration.
  return prolog + kRoot + children + "</scan:ScannerCapabilities>";
}

// The three texts are empty where the field is missing or the read failed.
struct Case {
  const char* name;
  std::string document;
  EsclReadFailure failure;
  const char* makeAndModel;
  const char* serialNumber;
  const char* uuid;
};

TEST(EsclCapabilities, ReadsTheDeviceFieldsOfTheRootOnly) {
  using F = EsclReadFailure;
  // Any DOCTYPE that declares an entity fails with Entities, even when nothing refers to it, as
  // the parameter-entity case shows. A DOCTYPE that only points to an external DTD is still read.
  // The "too large" document is the cap's worth of spaces plus the wrapper, so it exceeds
  // kEsclCapabilitiesMaxSize.
  const Case cases[] = {
      {"all three", capabilities("<pwg:Version>2.63</pwg:Version><pwg:MakeAndModel>Kelmot KM-Scan 3200</pwg:MakeAndModel>"
                                 "<pwg:SerialNumber>S-1</pwg:SerialNumber><scan:UUID>urn:uuid:AB-1</scan:UUID>"),
       F::None, "Kelmot KM-Scan 3200", "S-1", "urn:uuid:AB-1"},
      {"other prefixes", R"(<a:ScannerCapabilities xmlns:a="urn:x" xmlns:b="urn:y"><b:MakeAndModel>M</b:MakeAndModel></a:ScannerCapabilities>)",
       F::None, "M", "", ""},
      {"none", capabilities(""), F::None, "", "", ""},
      {"nested fields are not the device's",
       capabilities("<scan:Platen><pwg:MakeAndModel>Inner</pwg:MakeAndModel></scan:Platen>"), F::None, "", "", ""},
      {"character references are text, not entities",
       capabilities("<pwg:MakeAndModel>K&amp;M &#x41;</pwg:MakeAndModel>"), F::None, "K&M A", "", ""},
      {"another root", "<ScannerStatus><MakeAndModel>M</MakeAndModel></ScannerStatus>", F::NotCapabilities, "", "", ""},
      {"not XML", "HTTP/1.1 200 OK", F::NotXml, "", "", ""},
      {"unclosed", std::string(kDeclaration) + kRoot + "<pwg:MakeAndModel>M</pwg:MakeAndModel>", F::NotXml, "", "", ""},
      {"empty", "", F::NotXml, "", "", ""},
      {"internal entity",
       capabilities("<pwg:MakeAndModel>&e;</pwg:MakeAndModel>", R"(<!DOCTYPE x [<!ENTITY e "Kelmot">]>)"),
       F::Entities, "", "", ""},
      {"entity expansion bomb",
       capabilities("<pwg:MakeAndModel>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</pwg:MakeAndModel>",
                    R"(<!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
                    R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>)"),
       F::Entities, "", "", ""},
      {"external entity",
       capabilities("<pwg:MakeAndModel>&e;</pwg:MakeAndModel>", R"(<!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]>)"),
       F::Entities, "", "", ""},
      {"parameter entity", capabilities("", R"(<!DOCTYPE x [<!ENTITY % p "x">]>)"), F::Entities, "", "", ""},
      {"external DTD, not loaded",
       capabilities("<pwg:MakeAndModel>M</pwg:MakeAndModel>", R"(<!DOCTYPE x SYSTEM "http://192.0.2.1/x.dtd">)"),
       F::None, "M", "", ""},
      {"one octet over the cap", capabilities(std::string(kEsclCapabilitiesMaxSize, ' ')), F::TooLarge, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EsclCapabilities read = EsclReadCapabilities(c.document);
    EXPECT_EQ(read.failure, c.failure);
    // All three fields are compared even on failure, so a refused document must leave them empty.
    EXPECT_EQ(read.makeAndModel, c.makeAndModel);
    EXPECT_EQ(read.serialNumber, c.serialNumber);
    EXPECT_EQ(read.uuid, c.uuid);
  }
}

TEST(EsclCapabilities, TakesADocumentOfExactlyTheCap) {
  std::string document = capabilities("<pwg:MakeAndModel>M</pwg:MakeAndModel>");
  // Spaces go in before the final ">", inside the closing tag, where XML allows whitespace. A
  // document of N bytes gains cap − N spaces and ends at exactly the cap, showing that the limit
  // is inclusive.
  document.insert(document.size() - 1, kEsclCapabilitiesMaxSize - document.size(), ' ');
  ASSERT_EQ(document.size(), kEsclCapabilitiesMaxSize);
  EXPECT_EQ(EsclReadCapabilities(document).makeAndModel, "M");
}

}  // namespace
}  // namespace km
