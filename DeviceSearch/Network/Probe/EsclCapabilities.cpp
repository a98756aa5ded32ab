#include "DeviceSearch/Network/Probe/EsclCapabilities.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace km {
namespace {

struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool named(const xmlNode* node, const char* localName) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), localName) == 0;
}

std::string content(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

}  // namespace

EsclCapabilities EsclReadCapabilities(std::string_view document) {
  EsclCapabilities result;
  if (document.size() > kEsclCapabilitiesMaxSize) {
    result.failure = EsclReadFailure::TooLarge;
    return result;
  }
  // Without XML_PARSE_NOENT entity references stay unexpanded, and without XML_PARSE_DTDLOAD no
  // external subset is fetched; NONET forbids any fetch at all.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
  const std::unique_ptr<xmlDoc, DocDeleter> doc(
      xmlReadMemory(document.data(), static_cast<int>(document.size()), "ScannerCapabilities", nullptr, kOptions));
  if (!doc) {
    result.failure = EsclReadFailure::NotXml;
    return result;
  }
  // A capabilities document has no document type declaration; one with entities is an attack on
  // the reader (entity expansion), whatever else it holds.
  if (const xmlDtd* dtd = doc->intSubset; dtd && (dtd->entities || dtd->pentities)) {
    result.failure = EsclReadFailure::Entities;
    return result;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !named(root, "ScannerCapabilities")) {
    result.failure = EsclReadFailure::NotCapabilities;
    return result;
  }
  for (const xmlNode* child = root->children; child; child = child->next) {
    if (named(child, "MakeAndModel")) result.makeAndModel = content(child);
    if (named(child, "SerialNumber")) result.serialNumber = content(child);
    if (named(child, "UUID")) result.uuid = content(child);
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
    case EsclReadFailure::NotCapabilities:
      return "not a ScannerCapabilities document";
  }
  return "";
}

}  // namespace km
