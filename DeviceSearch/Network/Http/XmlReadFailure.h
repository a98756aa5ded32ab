#pragma once

// Why a document from the network was refused; apart from the reader so that results can carry it
// without libxml2's headers.
namespace km {

enum class XmlReadFailure {
  None,
  TooLarge,  // more octets than the reader's cap
  NotXml,    // not a well-formed XML document
  Entities,  // a document type declaration that declares an entity
  TooDeep,   // elements nested deeper than kXmlMaxDepth
  Unavailable,  // libxml2 cannot be loaded
};

// For people: "too large", "not XML", "declares entities", "nested too deeply", "libxml2 cannot be
// loaded".
const char* XmlReadFailureText(XmlReadFailure failure);

}  // namespace km
